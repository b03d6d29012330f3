#include "CaptureWatch.h"

#include <chrono>
#include <ctime>
#include <thread>

namespace qir::tool {

namespace {

constexpr auto kDrainEvery = std::chrono::milliseconds(100);

std::string LocalTime() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  char text[32];
  std::strftime(text, sizeof text, "%H:%M:%S", std::localtime(&t));
  char out[40];
  std::snprintf(out, sizeof out, "%s.%03d", text, static_cast<int>(ms));
  return out;
}

}  // namespace

void PrintDebugLines(std::FILE* out) {
  while (const std::optional<std::string> line = TakeDebugLine())
    std::fprintf(out, "%s  %s\n", LocalTime().c_str(), line->c_str());
  std::fflush(out);
}

TCaptureEnd WatchCapture(TDebugSession& session, const std::function<bool()>& goOn,
                         std::FILE* out) {
  while (!session.Thread()->Terminated() && goOn()) {
    std::this_thread::sleep_for(kDrainEvery);
    PrintDebugLines(out);
  }
  TCaptureEnd end;
  end.seconds = session.Thread()->ElapsedSeconds();
  end.error = session.Close();
  PrintDebugLines(out);
  return end;
}

}  // namespace qir::tool
