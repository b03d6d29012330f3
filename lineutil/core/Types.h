#pragma once

#include <algorithm>
#include <string>
#include <vector>

namespace qir {

// A caller-owned list of text lines (the device lists fill one).
using TStrings = std::vector<std::string>;

inline char UpperChar(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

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

}  // namespace qir
