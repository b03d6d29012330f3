#include "CaptureWatch.h"

#include <chrono>
#include <ctime>
#include <optional>
#include <thread>

#include "ConsoleText.h"

namespace qir::tool {

namespace {

constexpr auto kDrainEvery = std::chrono::milliseconds(100);

// Rounds toward minus infinity, for times before 1970 too.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  const int64_t era = FloorDiv(y, 400);
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

}  // namespace

std::string ClockText(std::chrono::system_clock::time_point at, int64_t utcOffset) {
  using namespace std::chrono;
  const int64_t ms = duration_cast<milliseconds>(at.time_since_epoch()).count() + utcOffset * 1000;
  const int64_t ofDay = ms - FloorDiv(ms, 86400000) * 86400000;
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", static_cast<int>(ofDay / 3600000),
                static_cast<int>(ofDay / 60000 % 60), static_cast<int>(ofDay / 1000 % 60),
                static_cast<int>(ofDay % 1000));
  return text;
}

int64_t LocalUtcOffset(std::time_t at) {
  const std::tm* local = std::localtime(&at);
  if (!local) return 0;
  const int64_t asUtc =
      DaysFromCivil(local->tm_year + 1900, local->tm_mon + 1, local->tm_mday) * 86400 +
      local->tm_hour * 3600 + local->tm_min * 60 + local->tm_sec;
  return asUtc - static_cast<int64_t>(at);
}

std::string TLocalClock::Text(std::chrono::system_clock::time_point at) {
  using namespace std::chrono;
  const int64_t seconds = duration_cast<std::chrono::seconds>(at.time_since_epoch()).count();
  const int64_t minute = FloorDiv(seconds, 60);
  if (!known_ || minute != minute_) {
    offset_ = offsetAt_(static_cast<std::time_t>(minute * 60));
    minute_ = minute;
    known_ = true;
  }
  return ClockText(at, offset_);
}

void PrintDebugLines(std::FILE* out) {
  // Only the console's thread prints.
  static TLocalClock clock;
  while (const std::optional<std::string> line = TakeDebugLine())
    std::fprintf(out, "%s  %s\n", clock.Now().c_str(), VisibleUtf8(*line).c_str());
  std::fflush(out);
}

namespace {

void PrintNotice(const std::optional<std::string>& notice, std::FILE* out) {
  if (!notice) return;
  std::fprintf(out, "%s\n", notice->c_str());
  std::fflush(out);
}

}  // namespace

TCaptureEnd WatchCapture(TDebugSession& session, const std::function<bool()>& goOn,
                         std::FILE* out) {
  TDebugThread& thread = *session.Thread();
  TReplyBreakNotices notices;
  while (!thread.Terminated() && goOn()) {
    std::this_thread::sleep_for(kDrainEvery);
    PrintDebugLines(out);
    PrintNotice(notices.Take(thread), out);
  }
  TCaptureEnd end;
  end.seconds = thread.ElapsedSeconds();
  thread.Terminate();
  thread.WaitFor();
  PrintDebugLines(out);
  PrintNotice(notices.Take(thread, true), out);
  end.error = session.Close();
  return end;
}

}  // namespace qir::tool
