// qirtool capture's watch over a running capture: the decoded lines go to
// the console as they are queued, and none is left behind when it ends.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>

#include "UnitDebugLogic.h"

namespace qir::tool {

// "HH:MM:SS.mmm" of `at` on a clock `utcOffset` seconds ahead of UTC.
std::string ClockText(std::chrono::system_clock::time_point at, int64_t utcOffset);

// Seconds the local clock is ahead of UTC at `at` (the C library's local
// time, which may look at the time zone file on every call).
int64_t LocalUtcOffset(std::time_t at);

// Local time of day for lines printed in bulk. The offset from UTC is asked
// for once a minute: zone changes and daylight saving turn on whole minutes.
class TLocalClock {
 public:
  using OffsetSource = std::function<int64_t(std::time_t)>;
  explicit TLocalClock(OffsetSource offsetAt = LocalUtcOffset) : offsetAt_(std::move(offsetAt)) {}
  std::string Text(std::chrono::system_clock::time_point at);
  std::string Now() { return Text(std::chrono::system_clock::now()); }

 private:
  OffsetSource offsetAt_;
  bool known_ = false;
  int64_t minute_ = 0;  // UTC minute the offset was taken in
  int64_t offset_ = 0;
};

// Every queued line, an empty one as much as any, after its time of
// display ("HH:MM:SS.mmm" and two blanks), its control characters made
// visible (ConsoleText.h).
void PrintDebugLines(std::FILE* out);

struct TCaptureEnd {
  std::string error;  // the capture thread's, empty when none
  double seconds = 0;
};

// Prints the queue every 100 ms while the capture thread runs and goOn()
// holds, with a notice where replies broke the rule of whole rounds (at
// most one a second); then stops the thread, prints its last lines and the
// breaks not yet told, and closes the session.
TCaptureEnd WatchCapture(TDebugSession& session, const std::function<bool()>& goOn, std::FILE* out);

}  // namespace qir::tool
