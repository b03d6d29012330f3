// Decoding cost of the box's ears: each recording heard by an eight-line
// box, in the 20 ms blocks the player sends. The "realtime" counter is the
// recording's duration over the time it took: above 1 the box keeps up.
#include <benchmark/benchmark.h>

#include "BoxModel.h"
#include "TestRecordings.h"

namespace {

using qir::sim::Samples;

void Hear(benchmark::State& state, const Samples& recording) {
  qir::sim::BoxConfig config;
  config.lines = 8;
  qir::sim::BoxModel box(config);
  box.LineOpened(115200, 0);
  size_t block = qir::sim::kRecordingRate / 50;
  uint8_t sink[4096];
  for (auto _ : state) {
    for (size_t at = 0; at < recording.size(); at += block)
      box.Hear(recording.data() + at, std::min(block, recording.size() - at),
               qir::sim::kRecordingRate, 0);
    box.SoundStopped(0);
    while (box.TakeOutput(sink, sizeof sink, 1000)) {
    }
  }
  double seconds = static_cast<double>(recording.size()) / qir::sim::kRecordingRate;
  state.counters["realtime"] = benchmark::Counter(seconds * static_cast<double>(state.iterations()),
                                                  benchmark::Counter::kIsRate);
}

void BM_HearFskRecording8Lines(benchmark::State& state) {
  Hear(state, qir::sim::FskTestRecording());
}
void BM_HearDtmfRecording8Lines(benchmark::State& state) {
  Hear(state, qir::sim::DtmfTestRecording());
}

BENCHMARK(BM_HearFskRecording8Lines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HearDtmfRecording8Lines)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
