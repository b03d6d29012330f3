// qirtool selftest: the terminal's DTMF and FSK self-test without a window,
// for a production line that tests boxes one after another. Exit status 0
// only when both recordings were reported on every line that must report.
#include <cstdio>
#include <string>
#include <vector>

#include "Commands.h"
#include "ConsoleTerminal.h"
#include "UnitTerminalLogic.h"
#include "qir/platform/Clock.h"

namespace {

const char kName[] = "selftest";
const char kUsage[] = "ENTRY [--dir DIR]";
const char kHelp[] =
    "Runs the terminal's DTMF and FSK self-test on the box and prints each line's\n"
    "result; exit status 0 only when every line that must report did.\n"
    "  ENTRY      the box's device entry, as qirtool list prints it\n"
    "  --dir DIR  the folder holding \"FSK 1234567890.WAV\" and \"DTMF 1234567890C.WAV\"\n"
    "             (default: the working directory)\n";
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

int RunSelfTest(const std::vector<std::string>& args) {
  qir::tool::TArgs a;
  std::string error;
  if (!qir::tool::ParseArgs(args, {"--dir"}, {}, a, error) || a.words.size() != 1)
    return qir::tool::BadUsage(kName, kUsage, error);
  qir::tool::TConsoleTerminalHost host;
  host.showLog = false;
  qir::TTerminal terminal(host, qir::SystemSoundPlayer());
  if (a.options.count("--dir")) terminal.RecordingDir = a.options["--dir"];
  terminal.DeviceEntry = a.words[0];
  terminal.Show(true, std::to_string(qir::kDefaultSpeed));
  if (!terminal.Channel->IsOpen()) return qir::tool::CannotOpen(a.words[0], *terminal.Channel);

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

const qir::tool::Registrar kSelfTest({kName, kUsage, kHelp, RunSelfTest});

}  // namespace
