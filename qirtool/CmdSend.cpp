// qirtool send: one text to the box, byte for byte as the terminal's Send
// button sends it, then what the box answered within the wait.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Commands.h"
#include "ConsoleTerminal.h"
#include "UnitTerminalLogic.h"
#include "qir/platform/Clock.h"

namespace {

const char kUsage[] = "ENTRY TEXT [--rate N] [--wait MS]";
constexpr long kDefaultWaitMs = 500;

int RunSend(const std::vector<std::string>& args) {
  qir::tool::TArgs a;
  std::string error;
  if (!qir::tool::ParseArgs(args, {"--rate", "--wait"}, {}, a, error) || a.words.size() != 2) {
    if (!error.empty()) std::fprintf(stderr, "qirtool send: %s\n", error.c_str());
    std::fprintf(stderr, "usage: qirtool send %s\n", kUsage);
    return 2;
  }
  long waitMs = kDefaultWaitMs;
  if (a.options.count("--wait")) {
    char* end = nullptr;
    waitMs = std::strtol(a.options["--wait"].c_str(), &end, 10);
    if (*end != '\0' || waitMs < 0) {
      std::fprintf(stderr, "qirtool send: --wait takes milliseconds\n");
      return 2;
    }
  }

  qir::tool::TConsoleTerminalHost host;
  qir::TTerminal terminal(host, qir::SystemSoundPlayer());
  terminal.DeviceEntry = a.words[0];
  terminal.Attach();
  terminal.Open(qir::tool::RateText(a));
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

const qir::tool::Registrar kSend({"send", kUsage, RunSend});

}  // namespace
