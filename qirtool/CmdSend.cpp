// qirtool send: one text to the box, byte for byte as the terminal's Send
// button sends it, then what the box answered within the wait.
#include <cstdio>
#include <string>
#include <vector>

#include "Commands.h"
#include "ConsoleTerminal.h"
#include "UnitTerminalLogic.h"
#include "qir/platform/Clock.h"

namespace {

const char kName[] = "send";
const char kUsage[] = "ENTRY TEXT [--rate N] [--wait MS]";
const char kHelp[] =
    "Sends TEXT to the box byte for byte, without a line end, as the terminal's Send\n"
    "button does, and prints what the box answers.\n"
    "  ENTRY      the box's device entry, as qirtool list prints it\n"
    "  TEXT       the text to send, such as \"#L?@\"\n"
    "  --rate N   the line speed in bit/s, 300 to 921600 (default 115200)\n"
    "  --wait MS  how long to wait for the answer in milliseconds, 0 to 3600000\n"
    "             (default 500)\n";
constexpr long long kDefaultWaitMs = 500;
constexpr long long kMaxWaitMs = 3'600'000;

int RunSend(const std::vector<std::string>& args) {
  qir::tool::TArgs a;
  std::string error, rate;
  long long waitMs = kDefaultWaitMs;
  if (!qir::tool::ParseArgs(args, {"--rate", "--wait"}, {}, a, error) ||
      !qir::tool::RateOption(a, rate, error) ||
      !qir::tool::WholeOption(a, "--wait", 0, kMaxWaitMs, waitMs, error) || a.words.size() != 2)
    return qir::tool::BadUsage(kName, kUsage, error);

  qir::tool::TConsoleTerminalHost host;
  qir::TTerminal terminal(host, qir::SystemSoundPlayer());
  terminal.DeviceEntry = a.words[0];
  terminal.Attach();
  terminal.Open(rate);
  if (!terminal.Channel->IsOpen()) return qir::tool::CannotOpen(a.words[0], *terminal.Channel);
  terminal.SendText(a.words[1]);
  auto& clock = qir::platform::Clock();
  const uint32_t start = clock.TickCount();
  // Each read waits up to the channel's time-out when nothing comes.
  while (clock.TickCount() - start < static_cast<uint32_t>(waitMs)) terminal.ReadAvailable();
  host.EndLine();
  terminal.Close();
  return 0;
}

const qir::tool::Registrar kSend({kName, kUsage, kHelp, RunSend});

}  // namespace
