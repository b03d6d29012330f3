// qirtool protocol: the protocol switcher's search, query and change from the
// console, with the switcher's texts. Exit status 1 when the box is not
// found, does not answer the query or does not confirm a change.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "Commands.h"
#include "ProtocolSwitch.h"
#include "QirSettings.h"
#include "SwitcherTexts.h"
#include "UnitCOM.h"
#include "qir/platform/Clock.h"
#include "qir/platform/Console.h"
#include "qir/platform/Error.h"

namespace {

namespace box = qir::box;

const char kHelp[] =
    "Finds the box on a serial port at 1200 and 115200 bit/s, as the protocol\n"
    "switcher does, and prints its output protocol.\n";
constexpr uint32_t kPollMs = 5;
// Closing and reopening at another speed and writing at once can lose the
// first command: a USB-serial function may still be settling, and the
// simulated box over a pseudo-terminal sometimes takes such bytes for the
// session that just closed. The window changes the speed of the open port
// instead and never meets this.
constexpr uint32_t kSettleMs = 50;

// The serial channel as the switcher's sequence drives it.
class TConsoleLine : public box::ISwitchLine {
 public:
  explicit TConsoleLine(std::string port) : port_(std::move(port)) {}

  bool Open(uint32_t speed) override {
    if (!channel_.Open(port_, static_cast<int32_t>(speed), 0)) {
      openFailure_ = qir::platform::Describe(channel_.OpenError());
      return false;
    }
    qir::platform::Clock().Sleep(kSettleMs);
    return true;
  }
  bool Send(std::string_view text) override {
    const auto n = static_cast<int32_t>(text.size());
    return channel_.Write(reinterpret_cast<const uint8_t*>(text.data()), n) == n;
  }
  // Why the last failed open failed; empty when none did.
  const std::string& OpenFailure() const { return openFailure_; }

  std::string Receive(uint32_t ms) override {
    auto& clock = qir::platform::Clock();
    const uint32_t start = clock.TickCount();
    for (;;) {
      uint8_t buf[4096];
      int32_t n = channel_.Read(buf, sizeof buf);
      if (n > 0) return std::string(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
      if (clock.TickCount() - start >= ms) return {};
      clock.Sleep(kPollMs);
    }
  }

 private:
  std::string port_;
  qir::TCOMPort channel_;
  std::string openFailure_;
};

int Fail(const std::string& port, const std::string& text) {
  qir::platform::PrintOut(stderr, "%s: %s\n", port.c_str(), text.c_str());
  return 1;
}

int RunProtocol(const std::string& port, int set) {
  const std::string& marker = qir::Settings().identMarker;
  TConsoleLine line(port);
  std::string buffer;
  box::SwitchResult found = box::FindBox(line, buffer, marker);
  if (!found.ok) {
    if (!line.OpenFailure().empty()) Fail(port, line.OpenFailure());
    return Fail(port, box::kTextNoConnection);
  }
  qir::platform::PrintOut(stdout, "%s (%s, %u)\n", box::kTextIdentified, port.c_str(), found.speed);

  box::SwitchResult now = box::QueryProtocol(line, buffer, marker);
  if (!now.ok) return Fail(port, "no answer to " + std::string(box::kProtocolQuery));
  qir::platform::PrintOut(stdout, "%s\n", box::ProtocolLogLine(now.protocol));
  if (set == 0) return 0;

  box::SwitchResult changed = box::ChangeProtocol(line, buffer, marker, set);
  if (!changed.ok)
    return Fail(port, std::string(box::SetProtocolCommand(set)) + " not confirmed at " +
                          std::to_string(box::SpeedOfProtocol(set)));
  qir::platform::PrintOut(stdout, "%s (%s, %u)\n", box::ProtocolLogLine(changed.protocol),
                          port.c_str(), changed.speed);
  return 0;
}

// PORT, and --set N with N one of the protocols the switcher offers.
qir::tool::TRun Define(CLI::App& app) {
  auto port = std::make_shared<std::string>();
  auto set = std::make_shared<int>(0);
  app.add_option("PORT", *port, "the serial port, such as COM7")->required();
  qir::cli::AddWhole(app, "--set", "1|2|3",
                     "also changes the box to protocol 1, 2 or 3 and confirms it at the new "
                     "protocol's speed",
                     1, 3, *set);
  return [port, set] { return RunProtocol(*port, *set); };
}

const qir::tool::Registrar kProtocol({"protocol", kHelp, Define});

}  // namespace
