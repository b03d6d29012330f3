// The viewer at scale, on a capture that boxsim writes here of a box at its
// full rate: 8 interleaved lines at 75000 samples a second each, 1.2 MB a
// second, as much as a full-speed USB link carries (over 2 GB inflated in
// 30 minutes). Indexing against zlib's raw inflate of the same file in the
// same run, the first picture after opening, redraws of a 1600-pixel view at
// several zoom levels (and the reading part of a zoomed-in jump alone), and
// the index's memory against the inflated size, and the window's decoding of
// the lines after its index, with the redraws meanwhile.
//   QIR_BENCH_MINUTES=30 (default) sets the capture's length.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <QApplication>
#include <QElapsedTimer>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "TraceView.h"
#include "UnitView.h"
#include "qir/test/Shell.h"
#include "qir/test/TempDir.h"
#include "ui_UnitView.h"

namespace {

struct TCapture {
  qir::test::TempDir dir{"qirview-bench"};
  std::string path;
  uint64_t dataBytes = 0;
  TCapture() {
    const char* env = std::getenv("QIR_BENCH_MINUTES");
    const long seconds = std::lround((env ? std::atof(env) : 30.0) * 60);
    path = dir / "long.qird";
    const auto t0 = std::chrono::steady_clock::now();
    const auto made = qir::test::Shell(std::string(BOXSIM_PATH) + " capture --lines 8 --seconds " +
                                       std::to_string(seconds) + " --debug-sample-rate 75000 -o " +
                                       qir::test::Quote(path));
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (made.status != 0) {
      std::fprintf(stderr, "boxsim capture failed\n");
      std::exit(1);
    }
    // What the index counts as data: all but the header.
    qir::TDebugIndex index(path);
    while (index.Step(1 << 20) == qir::TDebugIndex::TState::Reading) {
    }
    dataBytes = index.DataBytes();
    std::fprintf(stderr, "capture: %.1f min, %llu data bytes, made by boxsim in %.1f s\n",
                 seconds / 60.0, static_cast<unsigned long long>(dataBytes), took);
  }
};

TCapture& Capture() {
  static TCapture c;
  return c;
}

double gInflateSeconds = 0;

void RawInflate(benchmark::State& state) {
  const std::string& path = Capture().path;
  std::vector<unsigned char> in(65536), out(262144);
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    std::FILE* f = std::fopen(path.c_str(), "rb");
    z_stream z{};
    inflateInit2(&z, -15);
    uint64_t total = 0;
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
      if (z.avail_in == 0) {
        z.avail_in = static_cast<uInt>(std::fread(in.data(), 1, in.size(), f));
        z.next_in = in.data();
        if (z.avail_in == 0) break;
      }
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      rc = inflate(&z, Z_NO_FLUSH);
      total += out.size() - z.avail_out;
      if (rc != Z_OK && rc != Z_STREAM_END) break;
    }
    inflateEnd(&z);
    std::fclose(f);
    benchmark::DoNotOptimize(total);
    gInflateSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.counters["inflated_MB"] = double(total) / 1e6;
  }
}

void Index(benchmark::State& state) {
  double seconds = 0;
  size_t memory = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    qir::TDebugIndex index(Capture().path);
    while (index.Step(1 << 20) == qir::TDebugIndex::TState::Reading) {
    }
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    memory = index.MemoryBytes();
    if (index.State() != qir::TDebugIndex::TState::Complete) state.SkipWithError("not complete");
  }
  if (gInflateSeconds > 0) state.counters["x_raw_inflate"] = seconds / gInflateSeconds;
  state.counters["memory_MB"] = double(memory) / 1e6;
  state.counters["memory_pct_of_inflated"] = 100.0 * double(memory) / double(Capture().dataBytes);
}

// The capture opened in a shown window, timed from OpenFile on.
struct TOpenWindow {
  TFormView form;
  QElapsedTimer clock;
  TOpenWindow() {
    form.resize(1700, 900);
    form.show();
    clock.start();
    form.OpenFile(QString::fromStdString(Capture().path));
  }
  double Seconds() const { return clock.nsecsElapsed() / 1e9; }
  void ReadAll() {
    while (form.Index()->State() == qir::TDebugIndex::TState::Reading)
      QCoreApplication::processEvents();
  }
};

// The open window's full index: from OpenFile until the file is read, the
// window shown and drawing as it goes, against the raw inflate.
void OpenWindowFullIndex(benchmark::State& state) {
  double seconds = 0;
  for (auto _ : state) {
    TOpenWindow w;
    w.ReadAll();
    seconds = w.Seconds();
    if (w.form.Index()->State() != qir::TDebugIndex::TState::Complete)
      state.SkipWithError("not complete");
    state.SetIterationTime(seconds);
  }
  if (gInflateSeconds > 0) state.counters["x_raw_inflate"] = seconds / gInflateSeconds;
}

// The open window until its lines are decoded too: the index, then the
// decoders on cores of their own, with the picture redrawn all the while.
// Reports what the decoding adds to the index against the raw inflate, and
// the redraws while it runs.
void OpenWindowIndexAndDecode(benchmark::State& state) {
  double indexed = 0, decoded = 0, worst = 0, sum = 0;
  int64_t redraws = 0;
  for (auto _ : state) {
    TOpenWindow w;
    const TFormView& form = w.form;
    TTraceView* view = form.Form()->TraceView;
    QPixmap pixmap(view->size());
    w.ReadAll();
    indexed = w.Seconds();
    while (form.Decoding() || !form.Decoded()) {
      QCoreApplication::processEvents();
      const auto t0 = std::chrono::steady_clock::now();
      view->render(&pixmap);
      const double ms =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      worst = std::max(worst, ms);
      sum += ms;
      ++redraws;
    }
    decoded = w.Seconds();
    state.SetIterationTime(decoded);
    state.counters["events"] = double(form.Decoded()->events.size());
  }
  if (gInflateSeconds > 0) {
    state.counters["index_x_raw_inflate"] = indexed / gInflateSeconds;
    state.counters["decode_added_x_raw_inflate"] = (decoded - indexed) / gInflateSeconds;
  }
  state.counters["redraw_worst_ms"] = worst;
  state.counters["redraw_mean_ms"] = redraws ? sum / double(redraws) : 0;
}

// From OpenFile to a drawn window, as the window's first timer tick draws.
void FirstPicture(benchmark::State& state) {
  for (auto _ : state) {
    TOpenWindow w;
    while (w.form.Index()->Samples() == 0) QCoreApplication::processEvents();
    benchmark::DoNotOptimize(w.form.grab());
    state.SetIterationTime(w.Seconds());
  }
}

struct TViewBench {
  qir::TDebugIndex index{Capture().path};
  TTraceView view;
  TViewBench() {
    while (index.Step(1 << 20) == qir::TDebugIndex::TState::Reading) {
    }
    view.resize(1600 + 68, 800);  // a 1600-pixel plot beside the level axis
    view.SetIndex(&index);
  }
};

TViewBench& View() {
  static TViewBench v;
  return v;
}

// Samples per pixel column: the whole capture down to 8 pixels a sample.
// range(1): 0 redraws the same view, 1 jumps to a random place each time
// (a click in the overview), 2 pans by an eighth of the width (a key).
void Redraw(benchmark::State& state) {
  TViewBench& b = View();
  const double per = state.range(0) == 0 ? double(b.index.Samples()) / 1600 : state.range(0) / 8.0;
  const int64_t move = state.range(1);
  std::mt19937 rng(1);
  b.view.Fit();
  QPixmap pixmap(b.view.size());
  auto place = [&] {
    b.view.SetView(double(rng() % std::max<uint64_t>(1, b.index.Samples())), per);
  };
  place();
  b.view.render(&pixmap);
  double worst = 0;
  for (auto _ : state) {
    if (move == 1) place();
    if (move == 2) {
      const double step = b.view.Viewport().perPixel * 200;
      const double next = b.view.Viewport().first + step;
      b.view.SetView(next + step * 8 > double(b.index.Samples()) ? 0 : next, per);
    }
    const auto t0 = std::chrono::steady_clock::now();
    b.view.render(&pixmap);
    worst = std::max(
        worst,
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  state.counters["samples_per_px"] = b.view.Viewport().perPixel;
  // A pan reads now and then: its slowest step is what the eye sees.
  state.counters["worst_ms"] = worst;
}

// The reading part of a zoomed-in jump: a view's samples of every trace at
// a random place, into a cache that held nothing.
void ReadJump(benchmark::State& state) {
  TViewBench& b = View();
  const double per = state.range(0) / 8.0;
  const uint64_t need = static_cast<uint64_t>(std::ceil(per * 1600)) + 2;
  std::mt19937 rng(1);
  qir::TSampleCache cache;
  for (auto _ : state) {
    cache.Reset(&b.index);
    benchmark::DoNotOptimize(cache.Hold(rng() % std::max<uint64_t>(1, b.index.Samples()), need));
  }
  state.counters["samples_per_px"] = per;
}

}  // namespace

BENCHMARK(RawInflate)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(Index)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(OpenWindowFullIndex)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(OpenWindowIndexAndDecode)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(FirstPicture)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(Redraw)
    ->Unit(benchmark::kMillisecond)
    ->ArgsProduct({{0, 8 * 100000, 8 * 4096, 8 * 256, 8 * 128, 8 * 16, 8, 1}, {0, 1, 2}});
BENCHMARK(ReadJump)->Unit(benchmark::kMillisecond)->Arg(8 * 128)->Arg(8 * 16)->Arg(8)->Arg(1);

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  Capture();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
