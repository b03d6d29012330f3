// What the Windows-side tests learn from scripts/test-wine.sh, which sets
// up their ports and registry.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace qir::test {

inline std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// "a|b|c" into its parts; empty text gives no parts.
inline std::vector<std::string> SplitBars(const std::string& text) {
  std::vector<std::string> out;
  if (text.empty()) return out;
  size_t i = 0;
  for (;;) {
    size_t j = text.find('|', i);
    out.push_back(text.substr(i, j == std::string::npos ? std::string::npos : j - i));
    if (j == std::string::npos) return out;
    i = j + 1;
  }
}

}  // namespace qir::test
