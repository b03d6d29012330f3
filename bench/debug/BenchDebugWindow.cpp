// The debug window's 100 ms tick while capturing: the capture display over
// the whole image and the draining of the line queue. Runs offscreen.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QListWidget>
#include <QTemporaryDir>

#include "BoxModel.h"
#include "Dialogs.h"
#include "SimChannel.h"
#include "UnitDebug.h"
#include "qir/test/ScriptedDialogs.h"

namespace {

void BM_CaptureTick(benchmark::State& state) {
  qir::sim::BoxConfig config;
  config.debug.fault = {qir::sim::DebugFault::Kind::Silent, 0};
  qir::sim::BoxModel box(config);
  QTemporaryDir dir;
  qir::test::ScriptedDialogs script;
  qir::TDialogsOverride use(script);
  script.files.push_back(dir.filePath("bench.qird"));
  qir::TFormDebug form(qir::sim::SimChannelFactory(box));
  form.DeviceEntry = "A1B2C3";
  form.show();
  form.ButtonStartStopClick();
  const int lines = static_cast<int>(state.range(0));
  for (auto _ : state) {
    for (int i = 0; i < lines; ++i) qir::PushDebugLine("L1C1234567890@");
    form.TimerAnimationTimer();
  }
  state.counters["list_items"] = form.ListBoxDebug->count();
  form.close();
}
BENCHMARK(BM_CaptureTick)->Arg(0)->Arg(5)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
