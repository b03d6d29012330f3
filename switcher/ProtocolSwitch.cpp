#include "ProtocolSwitch.h"

#include <algorithm>
#include <utility>

#include "SwitcherTexts.h"

namespace qir::box {

int ProtocolOfItem(int item) { return item >= 0 && item <= 2 ? item + 1 : 0; }

int ItemOfProtocol(int protocol) { return protocol >= 1 && protocol <= 3 ? protocol - 1 : -1; }

TSwitchSequence::TSwitchSequence(ISwitchDriver& driver, std::string marker)
    : driver_(driver), marker_(std::move(marker)) {}

void TSwitchSequence::ListPorts(const std::vector<std::string>& ports) {
  driver_.ShowPortList(ports);
  if (ports.empty()) driver_.ShowMessage(kTextNoSerialPort);
}

bool TSwitchSequence::TryIdentify(uint32_t speed) {
  return driver_.OpenAt(speed) && driver_.Send(kIdentify);
}

void TSwitchSequence::Search() {
  DeviceFound = false;
  ReplyBuffer.clear();
  if (!TryIdentify(kSearchAttempts[0].speed)) {
    driver_.ShowMessage(kTextNoConnection);
    return;
  }
  driver_.StartTimer(SwitchTimer::SecondAttempt, IntervalOf(SwitchTimer::SecondAttempt));
}

void TSwitchSequence::SecondAttempt() {
  // A failure here still leaves the verdict to come, which says it again.
  const bool failed = !DeviceFound && !TryIdentify(kSearchAttempts[1].speed);
  driver_.StartTimer(SwitchTimer::Verdict, IntervalOf(SwitchTimer::Verdict));
  if (failed) driver_.ShowMessage(kTextNoConnection);
}

void TSwitchSequence::Received(std::string_view bytes) {
  const std::string kept = FilterReceived(bytes);
  if (!kept.empty()) driver_.AppendToLog(kept);
  const ReplyEvent event = ReceiveBatch(ReplyBuffer, kept, marker_);
  if (event == ReplyEvent::Identified) {
    DeviceFound = true;
    driver_.AddLogLine(kTextIdentified);
  } else if (int protocol = ProtocolOfEvent(event)) {
    driver_.SelectItem(ItemOfProtocol(protocol));
    driver_.AddLogLine(ProtocolLogLine(protocol));
  }
}

void TSwitchSequence::QueryProtocol() {
  ReplyBuffer.clear();
  if (driver_.IsOpen() && !driver_.Send(kProtocolQuery)) driver_.ShowLineError();
}

void TSwitchSequence::ChangeProtocol() {
  // The port is not tested first: a send on a closed one fails, and the
  // reopen is then not scheduled.
  const int protocol = ProtocolOfItem(driver_.SelectedItem());
  if (protocol && !driver_.Send(SetProtocolCommand(protocol))) {
    driver_.ShowLineError();
    return;
  }
  driver_.StartTimer(SwitchTimer::Reopen, IntervalOf(SwitchTimer::Reopen));
}

void TSwitchSequence::Reopen() {
  // The item selected now, which may have changed since the change was sent.
  if (int protocol = ProtocolOfItem(driver_.SelectedItem()))
    if (!driver_.Reopen(SpeedOfProtocol(protocol))) driver_.ShowLineError();
}

void TSwitchSequence::Expired(SwitchTimer timer) {
  switch (timer) {
    case SwitchTimer::SecondAttempt: SecondAttempt(); break;
    case SwitchTimer::Verdict:
      if (!DeviceFound) driver_.ShowMessage(kTextNoConnection);
      break;
    case SwitchTimer::Reopen: Reopen(); break;
  }
}

void TSwitchClock::Start(SwitchTimer timer, uint32_t ms, uint32_t now) {
  slots_[static_cast<int>(timer)] = {true, now, ms};
}

bool TSwitchClock::AnyRunning() const {
  return std::any_of(std::begin(slots_), std::end(slots_), [](const Slot& s) { return s.running; });
}

bool TSwitchClock::TakeDue(uint32_t now, SwitchTimer& timer) {
  // The one most overdue first, as it would have run first.
  int due = -1;
  uint32_t late = 0;
  for (int i = 0; i < kSwitchTimers; ++i) {
    const Slot& s = slots_[i];
    const uint32_t gone = now - s.start;
    if (s.running && gone >= s.ms && (due < 0 || gone - s.ms > late)) {
      due = i;
      late = gone - s.ms;
    }
  }
  if (due < 0) return false;
  slots_[due].running = false;
  timer = static_cast<SwitchTimer>(due);
  return true;
}

uint32_t TSwitchClock::MsToNext(uint32_t now, uint32_t cap) const {
  uint32_t next = cap;
  for (const Slot& s : slots_) {
    if (!s.running) continue;
    const uint32_t gone = now - s.start;
    next = std::min(next, gone >= s.ms ? 0 : s.ms - gone);
  }
  return next;
}

}  // namespace qir::box
