#pragma once

#include <algorithm>
#include <string>
#include <vector>

namespace qir {

// A caller-owned list of text lines (the device lists fill one).
using TStrings = std::vector<std::string>;

// ASCII upper case, as the names of ports and services compare.
inline std::string UpperCase(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; });
  return s;
}

}  // namespace qir
