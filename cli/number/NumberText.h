// Numbers typed on a command line, checked before use: the digits alone
// (a leading minus at most), nothing before or after them, and the value
// inside the range the caller names. A value that does not fit gives no
// number, never a wrapped or cast one.
#pragma once

#include <charconv>
#include <cmath>
#include <optional>
#include <string_view>
#include <system_error>

namespace qir {

inline std::optional<long long> ParseWhole(std::string_view text, long long min, long long max,
                                           int base = 10) {
  long long value = 0;
  const char* end = text.data() + text.size();
  const auto [at, ec] = std::from_chars(text.data(), end, value, base);
  if (text.empty() || ec != std::errc() || at != end || value < min || value > max)
    return std::nullopt;
  return value;
}

// A decimal such as "1.5"; no exponent, so every accepted text is a plain
// finite number.
inline std::optional<double> ParseDecimal(std::string_view text, double min, double max) {
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [at, ec] = std::from_chars(text.data(), end, value, std::chars_format::fixed);
  if (text.empty() || ec != std::errc() || at != end || !std::isfinite(value) || value < min ||
      value > max)
    return std::nullopt;
  return value;
}

}  // namespace qir
