// The capture loop (request, read, deflate, decode) against a box that
// answers at once with 4096-byte replies, beside zlib's own level-1 raw
// deflate of the same bytes; and the CPU a capture costs at the box's full
// rate of 1.2 MB/s.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <ctime>

#include "DebugBenchSupport.h"

namespace {

using namespace qir;
using namespace qir::bench;

constexpr size_t kCycles = 2048;  // 8 MiB a capture
constexpr double kBoxRate = 1.2e6;

const std::vector<std::vector<uint8_t>>& Replies() {
  static const auto replies = BoxReplies(256);
  return replies;
}

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

double CaptureSeconds(size_t cycles, double pace = 0) {
  NullStream file;
  const auto t0 = std::chrono::steady_clock::now();
  TDebugThread thread(std::make_unique<ReplayChannel>(Replies(), cycles, pace),
                      std::make_unique<TDeflateWriter>(file, 1), 0, 0, false);
  thread.WaitFor();
  return Seconds(std::chrono::steady_clock::now() - t0);
}

double ZlibSeconds(size_t cycles) {
  z_stream z{};
  deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::vector<uint8_t> out(65536);
  const auto t0 = std::chrono::steady_clock::now();
  for (size_t i = 0; i < cycles; ++i) {
    const auto& r = Replies()[i % Replies().size()];
    z.next_in = const_cast<Bytef*>(r.data());
    z.avail_in = static_cast<uInt>(r.size());
    while (z.avail_in > 0) {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      deflate(&z, Z_NO_FLUSH);
      benchmark::DoNotOptimize(out.data());
    }
  }
  int rc;
  do {
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    rc = deflate(&z, Z_FINISH);
  } while (rc == Z_OK);
  deflateEnd(&z);
  return Seconds(std::chrono::steady_clock::now() - t0);
}

void BM_CaptureLoop(benchmark::State& state) {
  for (auto _ : state) state.SetIterationTime(CaptureSeconds(kCycles));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kCycles * kReply));
}
BENCHMARK(BM_CaptureLoop)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ZlibLevel1(benchmark::State& state) {
  for (auto _ : state) state.SetIterationTime(ZlibSeconds(kCycles));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kCycles * kReply));
}
BENCHMARK(BM_ZlibLevel1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Both in one run, alternately: capture throughput / zlib throughput.
void BM_CaptureVersusZlib(benchmark::State& state) {
  double capture = 0, zlib = 0;
  for (auto _ : state) {
    zlib += ZlibSeconds(kCycles);
    capture += CaptureSeconds(kCycles);
  }
  state.counters["ratio"] = zlib / capture;
}
BENCHMARK(BM_CaptureVersusZlib)->Iterations(10)->Unit(benchmark::kMillisecond);

double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

// Three seconds of replies at the box's rate: the share of one core used.
void BM_CaptureAtBoxRate(benchmark::State& state) {
  const size_t cycles = static_cast<size_t>(3 * kBoxRate / kReply);
  for (auto _ : state) {
    const double cpu0 = ProcessCpuSeconds();
    const double wall = CaptureSeconds(cycles, kBoxRate);
    state.counters["cpu_percent"] = 100 * (ProcessCpuSeconds() - cpu0) / wall;
    state.counters["MB_per_s"] = cycles * kReply / wall / 1e6;
  }
}
BENCHMARK(BM_CaptureAtBoxRate)->Iterations(1)->Unit(benchmark::kMillisecond);

// The floor: zlib's own level-1 deflate of the same replies at the same
// pace, waking for every reply (as the capture does) or for every 16th.
void BM_ZlibAtBoxRate(benchmark::State& state) {
  const size_t perWake = static_cast<size_t>(state.range(0));
  const size_t cycles = static_cast<size_t>(3 * kBoxRate / kReply);
  for (auto _ : state) {
    const double cpu0 = ProcessCpuSeconds();
    z_stream z{};
    deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::vector<uint8_t> out(65536), in(kReply);
    const auto t0 = std::chrono::steady_clock::now();
    for (size_t i = 0; i < cycles; ++i) {
      if (i % perWake == 0)
        std::this_thread::sleep_until(t0 + std::chrono::duration<double>(i * kReply / kBoxRate));
      std::memcpy(in.data(), Replies()[i % Replies().size()].data(), kReply);
      z.next_in = in.data();
      z.avail_in = static_cast<uInt>(kReply);
      while (z.avail_in > 0) {
        if (z.avail_out == 0 || z.next_out == nullptr) {
          z.next_out = out.data();
          z.avail_out = static_cast<uInt>(out.size());
        }
        deflate(&z, Z_NO_FLUSH);
      }
    }
    deflateEnd(&z);
    const double wall = Seconds(std::chrono::steady_clock::now() - t0);
    state.counters["cpu_percent"] = 100 * (ProcessCpuSeconds() - cpu0) / wall;
  }
}
BENCHMARK(BM_ZlibAtBoxRate)->Arg(1)->Arg(16)->Iterations(1)->Unit(benchmark::kMillisecond);

// The other floor: the cycle's own wake for every reply at the box's pace,
// with the reply copied in as a read would, and nothing else done with it.
void BM_WakesAtBoxRate(benchmark::State& state) {
  const size_t cycles = static_cast<size_t>(3 * kBoxRate / kReply);
  std::vector<uint8_t> in(kReply);
  for (auto _ : state) {
    const double cpu0 = ProcessCpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    for (size_t i = 0; i < cycles; ++i) {
      std::this_thread::sleep_until(t0 + std::chrono::duration<double>(i * kReply / kBoxRate));
      std::memcpy(in.data(), Replies()[i % Replies().size()].data(), kReply);
      benchmark::DoNotOptimize(in.data());
    }
    const double wall = Seconds(std::chrono::steady_clock::now() - t0);
    state.counters["cpu_percent"] = 100 * (ProcessCpuSeconds() - cpu0) / wall;
  }
}
BENCHMARK(BM_WakesAtBoxRate)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
