// One received batch against the switcher's reply buffer, the buffer already
// holding a megabyte (or nothing) of kept characters without an answer: a
// box flooding the port must not make each batch dearer.
#include <benchmark/benchmark.h>

#include <string>

#include "BoxCommands.h"

namespace {

constexpr char kMarker[] = "BenchMark";

void BM_ReplyBufferBatch(benchmark::State& state) {
  const auto held = static_cast<size_t>(state.range(0));
  const auto batchSize = static_cast<size_t>(state.range(1));
  const std::string batch(batchSize, 'x');
  std::string buffer(held, 'x');
  for (auto _ : state) {
    benchmark::DoNotOptimize(qir::box::ReceiveBatch(buffer, batch, kMarker));
    state.PauseTiming();
    buffer.resize(held);  // the next batch meets the same buffer again
    state.ResumeTiming();
  }
  state.counters["buffer_bytes"] = static_cast<double>(held);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * batchSize));
}

BENCHMARK(BM_ReplyBufferBatch)
    ->ArgNames({"held", "batch"})
    ->Args({0, 64})
    ->Args({1 << 20, 64})
    ->Args({0, 4096})
    ->Args({1 << 20, 4096})
    ->Unit(benchmark::kMicrosecond);

// The same batch searched over the whole buffer, as before: what the batch
// tests save.
void BM_WholeBufferSearch(benchmark::State& state) {
  std::string buffer(1 << 20, 'x');
  for (auto _ : state) benchmark::DoNotOptimize(qir::box::TestReplyBuffer(buffer, kMarker));
}
BENCHMARK(BM_WholeBufferSearch)->Unit(benchmark::kMicrosecond);

}  // namespace
BENCHMARK_MAIN();
