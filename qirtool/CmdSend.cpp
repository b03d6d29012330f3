// qirtool send: one text to the box, byte for byte as the terminal's Send
// button sends it, then what the box answered within the wait.
#include <cstdio>
#include <memory>
#include <string>

#include "CommandLine.h"
#include "Commands.h"
#include "ConsoleTerminal.h"
#include "UnitTerminalLogic.h"
#include "qir/platform/Clock.h"
#include "qir/platform/Console.h"
#include "qir/platform/Error.h"

namespace {

const char kHelp[] =
    "Sends TEXT to the box byte for byte, without a line end, as the terminal's Send\n"
    "button does, and prints what the box answers.\n";
constexpr long long kMaxWaitMs = 3'600'000;

struct TSendArgs {
  std::string entry, text, rate;
  long long waitMs = 500;
};

int RunSend(const TSendArgs& a) {
  qir::tool::TConsoleTerminalHost host;
  qir::TTerminal terminal(host, qir::SystemSoundPlayer());
  terminal.DeviceEntry = a.entry;
  terminal.Attach();
  terminal.Open(a.rate);
  if (!terminal.Channel->IsOpen()) return qir::tool::CannotOpen(a.entry, *terminal.Channel);
  terminal.SendText(a.text);
  auto& clock = qir::platform::Clock();
  const uint32_t start = clock.TickCount();
  // Each read waits up to the channel's time-out when nothing comes; one
  // that fails at once (the box pulled) ends the wait.
  while (clock.TickCount() - start < static_cast<uint32_t>(a.waitMs)) {
    terminal.ReadAvailable();
    const qir::platform::Error why = terminal.Channel->ReadError();
    if (why.kind == qir::platform::ErrorKind::None ||
        why.kind == qir::platform::ErrorKind::TimedOut)
      continue;
    host.EndLine();
    terminal.Close();
    qir::platform::PrintOut(stderr, "qirtool: cannot read %s: %s\n", a.entry.c_str(),
                            qir::platform::Describe(why).c_str());
    return 1;
  }
  host.EndLine();
  terminal.Close();
  return 0;
}

qir::tool::TRun Define(CLI::App& app) {
  auto a = std::make_shared<TSendArgs>();
  qir::tool::AddEntry(app, a->entry);
  app.add_option("TEXT", a->text, "the text to send, such as \"#L?@\"")->required();
  qir::tool::AddRate(app, a->rate);
  qir::cli::AddWhole(app, "--wait", "MS",
                     "how long to wait for the answer in milliseconds, 0 to 3600000 (default 500)",
                     0, kMaxWaitMs, a->waitMs);
  return [a] { return RunSend(*a); };
}

const qir::tool::Registrar kSend({"send", kHelp, Define});

}  // namespace
