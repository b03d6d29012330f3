#include "ProtocolSwitch.h"

#include <chrono>

namespace qir::box {

namespace {

using Clock = std::chrono::steady_clock;

uint32_t MsLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<uint32_t>(left.count()) : 0;
}

// Feeds what arrives within `ms` to the reply buffer until `wanted` says yes.
ReplyEvent Await(ISwitchLine& line, std::string& buffer, std::string_view marker, uint32_t ms,
                 bool (*wanted)(ReplyEvent)) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  for (uint32_t left; (left = MsLeft(deadline)) > 0;) {
    std::string bytes = line.Receive(left);
    if (bytes.empty()) break;
    ReplyEvent e = ReceiveBatch(buffer, bytes, marker);
    if (wanted(e)) return e;
  }
  return ReplyEvent::None;
}

bool IsIdentified(ReplyEvent e) { return e == ReplyEvent::Identified; }
bool IsProtocolAnswer(ReplyEvent e) { return ProtocolOfEvent(e) != 0; }

}  // namespace

int ProtocolOfItem(int item) { return item >= 0 && item <= 2 ? item + 1 : 0; }

int ItemOfProtocol(int protocol) { return protocol >= 1 && protocol <= 3 ? protocol - 1 : -1; }

SwitchResult FindBox(ISwitchLine& line, std::string& buffer, std::string_view marker) {
  buffer.clear();
  for (const SearchAttempt& a : kSearchAttempts) {
    if (!line.Open(a.speed) || !line.Send(kIdentify)) return {};
    if (Await(line, buffer, marker, a.waitMs, IsIdentified) == ReplyEvent::Identified)
      return {true, a.speed, 0};
  }
  return {};
}

SwitchResult QueryProtocol(ISwitchLine& line, std::string& buffer, std::string_view marker) {
  buffer.clear();
  if (!line.Send(kProtocolQuery)) return {};
  int protocol = ProtocolOfEvent(Await(line, buffer, marker, kQueryWaitMs, IsProtocolAnswer));
  return {protocol != 0, 0, protocol};
}

SwitchResult ChangeProtocol(ISwitchLine& line, std::string& buffer, std::string_view marker,
                            int protocol) {
  if (ItemOfProtocol(protocol) < 0 || !line.Send(SetProtocolCommand(protocol))) return {};
  // The box's answer to the change is not awaited; the wait only lets it
  // switch before the line follows it.
  const auto until = Clock::now() + std::chrono::milliseconds(kReopenDelayMs);
  for (uint32_t left; (left = MsLeft(until)) > 0;)
    if (line.Receive(left).empty()) break;
  const uint32_t speed = SpeedOfProtocol(protocol);
  if (!line.Open(speed)) return {};
  SwitchResult r = QueryProtocol(line, buffer, marker);
  r.speed = speed;
  r.ok = r.protocol == protocol;
  return r;
}

}  // namespace qir::box
