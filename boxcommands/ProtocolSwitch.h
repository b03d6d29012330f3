// The switcher's sequence: look for the box with "@" at 1200 and then at
// 115200, ask for its protocol, change it and follow the box to the speed of
// the new one. The window runs the steps on its timers with these values; the
// console tool runs them here, waiting on a line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "BoxCommands.h"

namespace qir::box {

struct SearchAttempt {
  uint32_t speed;
  uint32_t waitMs;  // how long the marker is awaited before the next step
};
inline constexpr SearchAttempt kSearchAttempts[] = {{kSlowSpeed, 500}, {kFastSpeed, 1000}};
// From a protocol change to the reopen at the new speed.
inline constexpr uint32_t kReopenDelayMs = 1000;
// How long the console tool waits for the answer to "#P?@".
inline constexpr uint32_t kQueryWaitMs = 1000;

// The switcher's protocol items 0, 1, 2 stand for protocols 1, 2, 3; 0 for
// any other item (none selected is -1).
int ProtocolOfItem(int item);
// Inverse of ProtocolOfItem; -1 for a protocol without an item.
int ItemOfProtocol(int protocol);

// A serial line as the console tool drives it.
class ISwitchLine {
 public:
  virtual ~ISwitchLine() = default;
  // Opens the line at `speed`, closing it first when it is open.
  virtual bool Open(uint32_t speed) = 0;
  virtual bool Send(std::string_view text) = 0;
  // Waits up to `ms` and returns as soon as bytes arrived, with them; an
  // empty result means the whole wait passed without any.
  virtual std::string Receive(uint32_t ms) = 0;
};

struct SwitchResult {
  bool ok = false;
  uint32_t speed = 0;  // where the box answered
  int protocol = 0;    // 1 to 3 when recognised
};

// The search: the speed at which the marker came, or not ok when the line
// could not be opened or nothing answered. The line stays open at the
// speed of the last attempt.
SwitchResult FindBox(ISwitchLine& line, std::string& buffer, std::string_view marker);
// Asks for the protocol; `protocol` 0 when no answer was recognised.
SwitchResult QueryProtocol(ISwitchLine& line, std::string& buffer, std::string_view marker);
// Sends the change to protocol 1, 2 or 3, waits kReopenDelayMs, reopens at
// the protocol's speed and asks again: ok only when the box confirms.
SwitchResult ChangeProtocol(ISwitchLine& line, std::string& buffer, std::string_view marker,
                            int protocol);

}  // namespace qir::box
