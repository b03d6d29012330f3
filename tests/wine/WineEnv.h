// What the Windows-side tests learn about where they run: whether the
// system is Wine, and what scripts/test-wine.sh set up for them.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace qirtest {

// Wine's ntdll exports wine_get_version; Windows' does not.
inline bool RunningOnWine() {
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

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

}  // namespace qirtest
