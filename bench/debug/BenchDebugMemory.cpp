// A long capture at the box's full rate into a real file: resident memory
// at the start and at the end. Usage: bench_debug_memory [--seconds N]
// [--file PATH]; 1800 seconds (30 minutes) unless told.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "DebugBenchSupport.h"
#include "qir/test/TempDir.h"

namespace {

long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string key;
  long value = 0;
  while (status >> key) {
    if (key == "VmRSS:") return status >> value ? value : 0;
    status.ignore(1 << 16, '\n');
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 1800;
  const qir::test::TempDir scratch("bench-debug-memory");
  std::string path = scratch / "capture.qird";
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--seconds")) seconds = std::stod(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--file")) path = argv[i + 1];
  }
  constexpr double kBoxRate = 1.2e6;
  const auto replies = qir::bench::BoxReplies(256);
  const size_t cycles = static_cast<size_t>(seconds * kBoxRate / qir::bench::kReply);
  auto file = qir::TFileStream::Create(path);
  if (!file) return std::fprintf(stderr, "cannot create %s\n", path.c_str()), 1;
  const long before = ResidentKiB();
  long start = 0;
  std::string error;
  {
    qir::TDebugThread thread(std::make_unique<qir::bench::ReplayChannel>(replies, cycles, kBoxRate),
                             std::make_unique<qir::TDeflateWriter>(*file, 1), 0, 0, false);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    start = ResidentKiB();
    thread.WaitFor();
    error = thread.ErrorText;
  }
  const long end = ResidentKiB();
  file.reset();
  const auto size = std::filesystem::file_size(path);
  std::filesystem::remove(path);
  std::printf("capture of %.0f s at 1.2 MB/s: %zu replies, file %.1f MB\n", seconds, cycles,
              size / 1e6);
  std::printf("resident KiB: before %ld, after 1 s %ld, at the end %ld\n", before, start, end);
  // The loop ends by the box refusing the request after the last reply.
  return error == "Communication Error" ? 0 : (std::fprintf(stderr, "%s\n", error.c_str()), 1);
}
