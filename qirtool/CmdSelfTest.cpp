// qirtool selftest: the terminal's DTMF and FSK self-test without a window,
// for a production line that tests boxes one after another. Exit status 0
// only when both recordings were reported on every line that must report.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "CommandLine.h"
#include "Commands.h"
#include "ConsoleTerminal.h"
#include "UnitTerminalLogic.h"
#include "qir/platform/Clock.h"

namespace {

const char kHelp[] =
    "Runs the terminal's DTMF and FSK self-test on the box and prints each line's\n"
    "result; exit status 0 only when every line that must report did.\n";
constexpr uint32_t kTick = 50;  // the window's read timer

void PrintVerdict(const char* name, const qir::tool::TConsoleTerminalHost::Verdict& v, int lines) {
  if (!v.made) {
    std::printf("%s: not tested\n", name);
    return;
  }
  std::printf("%s: %s (", name, v.pass ? "pass" : "fail");
  for (int line = 1; line <= lines; ++line)
    std::printf("%sL%d %s", line > 1 ? ", " : "", line,
                v.reportedLines & (1u << (line - 1)) ? "ok" : "missing");
  std::printf(")\n");
}

struct TSelfTestArgs {
  std::string entry;
  std::optional<std::string> dir;
};

int RunSelfTest(const TSelfTestArgs& a) {
  qir::tool::TConsoleTerminalHost host;
  host.showLog = false;
  qir::TTerminal terminal(host, qir::SystemSoundPlayer());
  if (a.dir) terminal.RecordingDir = *a.dir;
  terminal.DeviceEntry = a.entry;
  terminal.Show(true, std::to_string(qir::kDefaultSpeed));
  if (!terminal.Channel->IsOpen()) return qir::tool::CannotOpen(a.entry, *terminal.Channel);

  auto& clock = qir::platform::Clock();
  uint32_t next = clock.TickCount();
  while (terminal.TestStep < qir::kStepFinished) {
    next += kTick;
    const uint32_t now = clock.TickCount();
    if (static_cast<int32_t>(next - now) > 0) clock.Sleep(next - now);
    terminal.Tick();
  }
  terminal.Close();
  qir::SystemSoundPlayer().Stop();
  if (terminal.LineCount == 0) return 1;  // "Cannot determine device model" was shown

  const int lines = qir::LinesToReport(terminal.LineCount);
  std::printf("Lines: %d\n", terminal.LineCount);
  PrintVerdict("FSK", host.fsk, lines);
  PrintVerdict("DTMF", host.dtmf, lines);
  return host.fsk.pass && host.dtmf.pass ? 0 : 1;
}

qir::tool::TRun Define(CLI::App& app) {
  auto a = std::make_shared<TSelfTestArgs>();
  qir::tool::AddEntry(app, a->entry);
  qir::cli::AddChecked(
      app, "--dir", "DIR",
      "the folder holding \"FSK 1234567890.WAV\" and \"DTMF 1234567890C.WAV\" (default: the "
      "working directory)",
      [a](const std::string& dir) { return a->dir = dir, true; }, "");
  return [a] { return RunSelfTest(*a); };
}

const qir::tool::Registrar kSelfTest({"selftest", kHelp, Define});

}  // namespace
