// qirtool protocol: the protocol switcher's search, query and change from the
// console, with the switcher's texts. Exit status 1 when the box is not
// found, does not answer the query or does not confirm a change.
#include <cstdio>
#include <functional>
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
#include "qir/platform/SerialPortMap.h"

namespace {

namespace box = qir::box;

const char kHelp[] =
    "Finds the box on a serial port at 1200 and 115200 bit/s, as the protocol\n"
    "switcher does, and prints its output protocol.\n";
constexpr uint32_t kPollMs = 5;
// How long the console waits for the answer to "#P?@"; the window waits for
// its user instead.
constexpr uint32_t kQueryWaitMs = 1000;
// Closing and reopening at another speed and writing at once can lose the
// first command: a USB-serial function may still be settling, and the
// simulated box over a pseudo-terminal sometimes takes such bytes for the
// session that just closed. The window changes the speed of the open port
// instead and never meets this.
constexpr uint32_t kSettleMs = 50;

int Fail(const std::string& port, const std::string& text) {
  qir::platform::PrintOut(stderr, "%s: %s\n", port.c_str(), text.c_str());
  return 1;
}

// The switcher's sequence on a serial channel, its timers on the clock; the
// protocol item the window's user picks is the one the command line names.
class TConsoleSwitch : public box::ISwitchDriver {
 public:
  explicit TConsoleSwitch(std::string port)
      : port_(std::move(port)), sequence_(*this, qir::Settings().identMarker) {}

  box::TSwitchSequence& Sequence() { return sequence_; }
  // The speed of the last successful open.
  uint32_t Speed() const { return speed_; }
  int MessagesShown() const { return messages_; }
  // The protocol of the last recognised answer; 0 when none came.
  int Answer() const { return box::ProtocolOfItem(item_); }
  void ForgetAnswer() { item_ = -1; }
  bool ReopenPending() const { return timers_.Running(box::SwitchTimer::Reopen); }
  // The port was reopened since the last change was asked for.
  bool Reopened() const { return reopened_; }
  void ChangeProtocol(int protocol) {
    item_ = box::ItemOfProtocol(protocol);
    reopened_ = false;
    sequence_.ChangeProtocol();
  }

  // Hands the sequence what arrives and the timers that come due, until
  // `done` says so, `limitMs` have passed, or (without a limit) no timer is
  // left to wait for.
  void Drive(const std::function<bool()>& done, uint32_t limitMs = 0) {
    auto& clock = qir::platform::Clock();
    const uint32_t start = clock.TickCount();
    for (box::SwitchTimer due; !done();) {
      const uint32_t now = clock.TickCount();
      if (limitMs ? now - start >= limitMs : !timers_.AnyRunning()) return;
      uint8_t buf[4096];
      const int32_t n = channel_.Read(buf, sizeof buf);
      if (n > 0) sequence_.Received({reinterpret_cast<char*>(buf), static_cast<size_t>(n)});
      // Timers run between batches, also while a box floods the line.
      if (timers_.TakeDue(now, due)) sequence_.Expired(due);
      else if (n <= 0) clock.Sleep(timers_.MsToNext(now, kPollMs));
    }
  }

 private:
  bool OpenAt(uint32_t speed) override {
    if (!channel_.Open(port_, static_cast<int32_t>(speed), 0)) {
      failure_ = qir::platform::Describe(channel_.OpenError());
      return false;
    }
    qir::platform::Clock().Sleep(kSettleMs);
    speed_ = speed;
    return true;
  }
  bool Reopen(uint32_t speed) override { return reopened_ = OpenAt(speed); }
  bool IsOpen() override { return channel_.IsOpen(); }
  bool Send(std::string_view text) override {
    const auto n = static_cast<int32_t>(text.size());
    return channel_.Write(reinterpret_cast<const uint8_t*>(text.data()), n) == n;
  }
  void ShowLineError() override {
    if (!failure_.empty()) Fail(port_, failure_);
    failure_.clear();
  }
  void StartTimer(box::SwitchTimer timer, uint32_t ms) override {
    timers_.Start(timer, ms, qir::platform::Clock().TickCount());
  }
  // The port is named on the command line; the list only tells whether
  // the system has any.
  void ShowPortList(const std::vector<std::string>&) override {}
  void ShowMessage(const char* text) override {
    ShowLineError();
    Fail(port_, text);
    ++messages_;
  }
  // What was received and the status lines are summed up by the command.
  void AppendToLog(std::string_view) override {}
  void AddLogLine(const char*) override {}
  int SelectedItem() override { return item_; }
  void SelectItem(int item) override { item_ = item; }

  std::string port_;
  qir::TCOMPort channel_;
  box::TSwitchSequence sequence_;
  box::TSwitchClock timers_;
  std::string failure_;  // why the last open failed
  uint32_t speed_ = 0;
  int item_ = -1;
  int messages_ = 0;
  bool reopened_ = false;
};

// The protocol the box answers "#P?@" with; 0 when it does not within
// kQueryWaitMs or the line is closed.
int AskProtocol(TConsoleSwitch& line) {
  line.ForgetAnswer();
  line.Sequence().QueryProtocol();
  line.Drive([&] { return line.Answer() != 0; }, kQueryWaitMs);
  return line.Answer();
}

int RunProtocol(const std::string& port, int set) {
  TConsoleSwitch line(port);
  box::TSwitchSequence& sequence = line.Sequence();
  sequence.ListPorts(qir::platform::SerialPortMapNames());
  const int messagesBefore = line.MessagesShown();
  sequence.Search();
  // The search ends at its first message: the window's verdict would only
  // say it again.
  line.Drive([&] { return sequence.DeviceFound || line.MessagesShown() > messagesBefore; });
  if (!sequence.DeviceFound) return 1;
  qir::platform::PrintOut(stdout, "%s (%s, %u)\n", box::kTextIdentified, port.c_str(),
                          line.Speed());

  const int now = AskProtocol(line);
  if (!now) return Fail(port, "no answer to " + std::string(box::kProtocolQuery));
  qir::platform::PrintOut(stdout, "%s\n", box::ProtocolLogLine(now));
  if (set == 0) return 0;

  line.ChangeProtocol(set);
  line.Drive([&] { return !line.ReopenPending(); });
  const int confirmed = line.Reopened() ? AskProtocol(line) : 0;
  if (confirmed != set)
    return Fail(port, std::string(box::SetProtocolCommand(set)) + " not confirmed at " +
                          std::to_string(box::SpeedOfProtocol(set)));
  qir::platform::PrintOut(stdout, "%s (%s, %u)\n", box::ProtocolLogLine(confirmed), port.c_str(),
                          line.Speed());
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
