// A complete update of a 64 KiB file over a pseudo-terminal with boxsim, in
// real time, against the procedure's own minimum: its fixed pauses plus the
// serial reads that must run their whole 10 ms (the drain's last read, the
// first reply's and every acknowledgement's, as the buffer never fills).
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "Host.h"
#include "UnitMainLogic.h"
#include "UnitUFile.h"
#include "UnitUFileWriter.h"
#include "qir/test/Shell.h"
#include "qir/test/TempDir.h"

namespace {

class QuietHost : public qir::THost {
 public:
  std::string message;
  bool AskYesNo(const std::string&) override { return true; }
  void ShowMessage(qir::MsgKind, const std::string& text) override { message = text; }
  void ShowProgress(int32_t, int32_t) override {}
  void CloseProgress() override {}
  void ProcessMessages() override {}
  void SetBusyCursor(bool) override {}
};

// The command's standard output without its line ends: one line, an entry.
std::string Shell(const std::string& cmd) {
  std::string out = qir::test::Shell(cmd).out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Pauses and full-length reads the procedure cannot go below, in ms.
double MinimumMs(int records) {
  const int further = records - 1;
  const int slow = std::min(further, 79);
  const int fast = further - slow;
  return 2000 + 10   // mode request pause, one reopening attempt
         + 500 + 10  // settle, the drain's empty read
         + 50 + 10   // first record, its reply's read
         + slow * (100 + 10) + fast * (10 + 10);
}

void BM_UpdateOverPty64KiB(benchmark::State& state) {
  const qir::test::TempPrefix dir;
  const std::string prefix = dir.Path().string();
  const std::string box = std::string(BOXSIM_PATH) + " ";
  const std::string p = " --prefix '" + prefix + "'";

  Shell(box + "firmware --version 'QIR-4L 1.21' --size 65536 -o '" + prefix + "/fw.bin'" + p);
  std::ifstream in(prefix + "/fw.bin", std::ios::binary);
  std::vector<uint8_t> image{std::istreambuf_iterator<char>(in), {}};
  qir::TUFile file;
  if (image.size() != 65536 ||
      !file.LoadFromBytes(qir::MakeUpdateFile("QIR-4L 1.21", image, 240))) {
    state.SkipWithError("no firmware image");
    return;
  }
  int records = 0;
  {
    file.RewindRecords();
    uint8_t buf[256];
    int32_t l;
    uint16_t k;
    while (file.ReadRecord(buf, l, k)) ++records;
  }

  double wall = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Shell(box + "detach --all" + p + " 2>/dev/null");
    const std::string entry = Shell(box + "attach --instance BENCH --port COM4" + p);
    QuietHost host;
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    const std::string result = qir::UpdateDevice(host, file, entry);
    wall =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (result != "OK") state.SkipWithError(host.message.c_str());
  }
  Shell(box + "detach --all" + p + " 2>/dev/null");

  const double minimum = MinimumMs(records);
  state.counters["records"] = records;
  state.counters["wall_ms"] = wall;
  state.counters["minimum_ms"] = minimum;
  state.counters["target_ms"] = 1.02 * minimum + 50;
  std::printf("update of 64 KiB, %d records: wall %.1f ms, minimum %.1f ms, target %.1f ms\n",
              records, wall, minimum, 1.02 * minimum + 50);
}

BENCHMARK(BM_UpdateOverPty64KiB)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

}  // namespace

BENCHMARK_MAIN();
