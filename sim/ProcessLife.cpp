#include "ProcessLife.h"

#include <charconv>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace qir::sim {

uint64_t ProcessStartTime(pid_t pid) {
  if (pid <= 0) return 0;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name in parentheses may hold blanks: count fields after it.
  size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 1));
  std::string field;
  // A zombie has ended; only its parent has not looked yet.
  if (!(fields >> field) || field == "Z" || field == "X") return 0;
  // Fields 4 to 21 come before the start time, field 22.
  for (int i = 4; i <= 22; ++i)
    if (!(fields >> field)) return 0;
  uint64_t ticks = 0;
  auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), ticks);
  return ec == std::errc() && end == field.data() + field.size() ? ticks : 0;
}

bool ProcessAlive(pid_t pid, uint64_t startTime) {
  uint64_t now = ProcessStartTime(pid);
  return now != 0 && now == startTime;
}

}  // namespace qir::sim
