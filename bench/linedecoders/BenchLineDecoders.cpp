// Our line receivers against spandsp's on the same minute of signalling
// at 8 kHz, and the decoding of a capture at the box's full rate (8
// interleaved lines at 75000 samples a second) on 4 cores beside zlib's raw
// inflate of the same file: the decode's extra time over the inflate it
// needs anyway is the figure (target: at most 0.5 x the inflate).
//   QIR_BENCH_MINUTES=30 (default) sets the capture's length.
#include <benchmark/benchmark.h>
#include <spandsp.h>
#include <zlib.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "CallerIdFsk.h"
#include "DebugCapture.h"
#include "Dtmf.h"
#include "LineDecoders.h"
#include "UnitWorkPool.h"
#include "qir/test/TempDir.h"

namespace {

using qir::sim::Samples;

// A minute of calls: DTMF numbers and caller-ID bursts, in noise at 20 dB.
const Samples& Minute() {
  static const Samples s = [] {
    Samples out;
    while (out.size() < 60 * 8000) {
      const Samples d = qir::sim::DtmfSignal("A5550123C", 8000);
      const Samples f = qir::sim::FskSignal(qir::sim::MdmfMessage("5550123"),
                                            qir::sim::FskModulation::Bell202, 8000);
      out.insert(out.end(), d.begin(), d.end());
      out.insert(out.end(), 4000, 0);
      out.insert(out.end(), f.begin(), f.end());
      out.insert(out.end(), 4000, 0);
    }
    return qir::sim::WithNoise(out, 20, 1);
  }();
  return s;
}

void Ours(benchmark::State& state) {
  const Samples& s = Minute();
  qir::TDecoderOptions o;
  o.fullScale = 32768;
  for (auto _ : state) {
    qir::TLineDecoder d(0, o);
    std::vector<qir::TLineEvent> events;
    d.Feed(s.data(), s.size(), events);
    d.Finish(events);
    benchmark::DoNotOptimize(events.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * s.size()));
}
BENCHMARK(Ours)->Name("OursDtmfAndFsk_8kHz_minute")->Unit(benchmark::kMillisecond);

void Spandsp(benchmark::State& state) {
  const Samples& s = Minute();
  for (auto _ : state) {
    int n = 0;
    dtmf_rx_state_t* dtmf = dtmf_rx_init(
        nullptr, [](void* u, const char*, int k) { *static_cast<int*>(u) += k; }, &n);
    adsi_rx_state_t* adsi = adsi_rx_init(
        nullptr, ADSI_STANDARD_CLASS, [](void* u, const uint8_t*, int) { ++*static_cast<int*>(u); },
        &n);
    dtmf_rx(dtmf, s.data(), static_cast<int>(s.size()));
    adsi_rx(adsi, s.data(), static_cast<int>(s.size()));
    dtmf_rx_free(dtmf);
    adsi_rx_free(adsi);
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * s.size()));
}
BENCHMARK(Spandsp)->Name("SpandspDtmfAndAdsi_8kHz_minute")->Unit(benchmark::kMillisecond);

struct TCapture {
  qir::test::TempDir dir{"linedecoders-bench"};
  std::string path;
  TCapture() {
    const char* env = std::getenv("QIR_BENCH_MINUTES");
    const double minutes = env ? std::atof(env) : 30.0;
    path = dir / "full.qird";
    qir::sim::TDebugCapture c;
    c.lines = 8;
    c.ms = static_cast<uint64_t>(minutes * 60000);
    c.debug.sampleRate = 75000;
    for (int k = 0; k < 10; ++k)
      c.calls.push_back({k % 3 + 1, 5000 + static_cast<uint64_t>(k) * (c.ms - 10000) / 10,
                         "555010" + std::to_string(k), ""});
    if (!qir::sim::WriteDebugCapture(path, c)) {
      std::fprintf(stderr, "cannot write the capture\n");
      std::exit(1);
    }
  }
};
TCapture& Capture() {
  static TCapture c;
  return c;
}

double gInflate = 0;

void RawInflate(benchmark::State& state) {
  const std::string& path = Capture().path;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    std::FILE* f = std::fopen(path.c_str(), "rb");
    z_stream z{};
    inflateInit2(&z, -15);
    std::vector<uint8_t> in(1 << 16), out(1 << 18);
    for (size_t n; (n = std::fread(in.data(), 1, in.size(), f)) > 0;) {
      z.next_in = in.data();
      z.avail_in = static_cast<uInt>(n);
      do {
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        if (inflate(&z, Z_NO_FLUSH) == Z_STREAM_END) break;
      } while (z.avail_out == 0);
    }
    inflateEnd(&z);
    std::fclose(f);
    gInflate = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
}
BENCHMARK(RawInflate)->Name("FullRateCapture/RawInflate")->Unit(benchmark::kSecond)->Iterations(1);

void Decode(benchmark::State& state) {
  const std::string& path = Capture().path;
  // The caller reads, the decoder's own thread and two helpers decode: 4 cores.
  qir::TWorkPool pool(2);
  size_t events = 0;
  double took = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    qir::TDecoderOptions o;
    o.sampleRate = 75000;
    events = qir::DecodeDebugFile(path, o, &pool).events.size();
    took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  state.counters["events"] = static_cast<double>(events);
  // The read inflates the file as well; what the decoding adds to that.
  if (gInflate > 0) state.counters["added_x_inflate"] = (took - gInflate) / gInflate;
}
BENCHMARK(Decode)
    ->Name("FullRateCapture/InflateAndDecode_4cores")
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
