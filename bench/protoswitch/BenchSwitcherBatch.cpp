// One received batch through the switcher's window (filter, log, reply
// buffer), with the log and the buffer empty or already holding a megabyte
// of kept characters and no answer: a flooding box must not make each batch
// dearer. Runs offscreen unless told otherwise.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <memory>
#include <string>

#include "SwitcherDialogs.h"
#include "Unit1.h"

namespace {

// The port list's message when the machine has no ports must not wait for a user.
class TNoDialogs : public qir::TSwitcherDialogs {
 public:
  void ShowMessage(QWidget*, qir::TSwitcherMsg, const QString&) override {}
};

void BM_WindowBatch(benchmark::State& state) {
  const auto held = static_cast<size_t>(state.range(0));
  const std::string batch(8192, 'x');  // one event's worth: the input queue
  TNoDialogs quiet;
  qir::TSwitcherDialogsOverride noDialogs(quiet);
  qir::TForm1 form;
  form.show();
  for (size_t at = 0; at < held; at += batch.size()) form.Received(batch);
  QCoreApplication::processEvents();
  for (auto _ : state) {
    form.Received(batch);
    QCoreApplication::processEvents();  // the layout and paint the batch causes
  }
  state.counters["log_chars"] = static_cast<double>(form.ReplyBuffer.size());
}
// A fixed count keeps the log near the size under test.
BENCHMARK(BM_WindowBatch)->Arg(0)->Arg(1 << 20)->Iterations(64)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  int qtArgc = 1;
  QApplication app(qtArgc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
