// The switcher's sequence, once for the window and the console tool: the
// port list, the search for the box with "@" at 1200 and then at 115200, the
// query of its protocol, the change and the reopen at the new protocol's
// speed. It knows no clock and no port: its driver opens, sends, runs its
// timers and shows, and feeds back what arrives and which timer ran out.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "BoxCommands.h"

namespace qir::box {

// The sequence's one-shot timers.
enum class SwitchTimer { SecondAttempt, Verdict, Reopen };
inline constexpr int kSwitchTimers = 3;

struct SearchAttempt {
  uint32_t speed;
  uint32_t waitMs;  // how long the marker is awaited before the next step
};
inline constexpr SearchAttempt kSearchAttempts[] = {{kSlowSpeed, 500}, {kFastSpeed, 1000}};
// From a protocol change to the reopen at the new speed.
inline constexpr uint32_t kReopenDelayMs = 1000;

// How long `timer` runs once started.
constexpr uint32_t IntervalOf(SwitchTimer timer) {
  switch (timer) {
    case SwitchTimer::SecondAttempt: return kSearchAttempts[0].waitMs;
    case SwitchTimer::Verdict: return kSearchAttempts[1].waitMs;
    case SwitchTimer::Reopen: return kReopenDelayMs;
  }
  return 0;
}

// The switcher's protocol items 0, 1, 2 stand for protocols 1, 2, 3; 0 for
// any other item (none selected is -1).
int ProtocolOfItem(int item);
// Inverse of ProtocolOfItem; -1 for a protocol without an item.
int ItemOfProtocol(int protocol);

// What the sequence asks of the program that runs it. Line operations fail
// quietly with false; the sequence decides what the user is told.
class ISwitchDriver {
 public:
  virtual ~ISwitchDriver() = default;
  // The chosen port at `speed`: opened, or set to `speed` when it is open.
  virtual bool OpenAt(uint32_t speed) = 0;
  // Closes the port and opens it again at `speed`.
  virtual bool Reopen(uint32_t speed) = 0;
  virtual bool IsOpen() = 0;
  virtual bool Send(std::string_view text) = 0;
  // Tells the user why the last line operation that failed did.
  virtual void ShowLineError() = 0;
  // Starts `timer` for `ms`; the driver calls Expired(timer) when it has run.
  virtual void StartTimer(SwitchTimer timer, uint32_t ms) = 0;
  virtual void ShowPortList(const std::vector<std::string>& ports) = 0;
  virtual void ShowMessage(const char* text) = 0;
  // Kept characters, at the end of the log's last line.
  virtual void AppendToLog(std::string_view kept) = 0;
  // A status line of its own.
  virtual void AddLogLine(const char* line) = 0;
  // The protocol item the user has chosen, -1 for none; SelectItem is the
  // sequence showing the box's answer there.
  virtual int SelectedItem() = 0;
  virtual void SelectItem(int item) = 0;
};

class TSwitchSequence {
 public:
  TSwitchSequence(ISwitchDriver& driver, std::string marker);

  // The identification marker has come since the last search began.
  bool DeviceFound = false;
  // Kept characters not yet matched; no limit.
  std::string ReplyBuffer;

  // The serial-port map's names, in its order.
  void ListPorts(const std::vector<std::string>& ports);
  void Search();
  void Received(std::string_view bytes);
  void QueryProtocol();
  // Sends the change for the selected item and starts the reopen timer.
  void ChangeProtocol();
  void Expired(SwitchTimer timer);

 private:
  bool TryIdentify(uint32_t speed);
  void SecondAttempt();
  void Reopen();

  ISwitchDriver& driver_;
  std::string marker_;
};

// The timers of a driver that reads a clock instead of owning timers; times
// are a millisecond tick count that may wrap.
class TSwitchClock {
 public:
  void Start(SwitchTimer timer, uint32_t ms, uint32_t now);
  bool Running(SwitchTimer timer) const { return slot(timer).running; }
  bool AnyRunning() const;
  // Stops the timer that came due first by `now` and names it; false when
  // none is due.
  bool TakeDue(uint32_t now, SwitchTimer& timer);
  // Until the earliest running timer is due, 0 when one is; `cap` when none runs.
  uint32_t MsToNext(uint32_t now, uint32_t cap) const;

 private:
  struct Slot {
    bool running = false;
    uint32_t start = 0, ms = 0;
  };
  const Slot& slot(SwitchTimer t) const { return slots_[static_cast<int>(t)]; }
  Slot slots_[kSwitchTimers];
};

}  // namespace qir::box
