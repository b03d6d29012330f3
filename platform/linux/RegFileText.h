// The text of the registry editor's export format, shared by the parser
// (RegFileParse.cpp), the key store (RegFileStore.cpp) and the writer
// (RegFileText.cpp). The small helpers stand here whole, so that the
// parser's loops still inline them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qir/platform/Registry.h"

namespace qir::platform::regfile {

inline char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

inline bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a == b) return true;  // the usual case, and a fast compare
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

// Calls f for each non-empty backslash-separated component.
template <typename F>
bool ForEachComponent(std::string_view path, F&& f) {
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('\\', i);
    if (j == std::string_view::npos) j = path.size();
    if (j > i && !f(path.substr(i, j - i))) return false;
    i = j + 1;
  }
  return true;
}

inline std::string_view TrimLeft(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  return s.substr(i);
}

inline std::string_view TrimRight(std::string_view s) {
  size_t n = s.size();
  while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\t' || s[n - 1] == '\r')) --n;
  return s.substr(0, n);
}

struct HexTable {
  int8_t v[256];
  constexpr HexTable() : v() {
    for (int i = 0; i < 256; ++i) v[i] = -1;
    for (int i = 0; i < 10; ++i) v['0' + i] = static_cast<int8_t>(i);
    for (int i = 0; i < 6; ++i) {
      v['a' + i] = static_cast<int8_t>(10 + i);
      v['A' + i] = static_cast<int8_t>(10 + i);
    }
  }
};
inline constexpr HexTable kHex;

inline int HexDigit(char c) { return kHex.v[static_cast<unsigned char>(c)]; }

// REG_SZ, REG_EXPAND_SZ and REG_MULTI_SZ: UTF-16LE in a hex list.
inline bool IsUtf16TextType(uint32_t type) {
  return type == kRegSz || type == kRegExpandSz || type == kRegMultiSz;
}

// An unpaired surrogate becomes '?', as an ANSI conversion would; an odd
// last byte is dropped.
std::string Utf16LeToUtf8(const uint8_t* p, size_t size);
// Malformed sequences become U+FFFD.
std::vector<uint8_t> Utf8ToUtf16Le(std::string_view s);

// The text to parse: UTF-8 as it stands (BOM dropped), or UTF-16LE
// converted into `holder`.
std::string_view DecodeFileText(std::string_view raw, std::string& holder);

// Reads a quoted text at s[pos] == '"' with \\ and \" escapes (any other
// escaped character stands for itself). Advances pos past the closing quote.
bool ReadQuoted(std::string_view s, size_t& pos, std::string& out);
// Position of the quote that closes the text opening at s[0], or npos.
size_t ClosingQuote(std::string_view s);

// Parses "aa,bb,..." (1 or 2 hex digits a byte) from one physical line;
// sets `more` when the line ends in a continuation backslash.
bool ParseHexBytes(std::string_view s, std::vector<uint8_t>& out, bool& more);

}  // namespace qir::platform::regfile
