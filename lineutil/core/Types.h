#pragma once

#include <algorithm>
#include <string>
#include <vector>

namespace qir {

// A caller-owned list of text lines (the device lists fill one).
using TStrings = std::vector<std::string>;

inline char UpperChar(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// ASCII upper case, as the names of ports and services compare.
inline std::string UpperCase(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), UpperChar);
  return s;
}

// Equal without regard to ASCII letter case.
inline bool SameTextNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return UpperChar(x) == UpperChar(y);
         });
}

// Removes blanks and control characters (codes 0 to 32) at both ends, as
// the platform's string trim does.
inline std::string TrimBlanks(const std::string& s) {
  auto isBlank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  size_t b = 0, e = s.size();
  while (b < e && isBlank(s[b])) ++b;
  while (e > b && isBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

}  // namespace qir
