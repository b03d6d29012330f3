#include "ConsoleText.h"

#include <cstdint>

#include "Windows1252.h"

namespace qir::tool {

namespace {

bool IsControl(uint8_t b) { return b < 0x20 || b == 0x7F; }

void AppendEscaped(std::string& out, uint8_t b) {
  static const char kDigits[] = "0123456789ABCDEF";
  out += "\\x";
  out += kDigits[b >> 4];
  out += kDigits[b & 0x0F];
}

// Appends one single-byte character as the console shows it; false when it
// is none of those that the caller leaves to the text's own encoding.
bool AppendAscii(std::string& out, uint8_t b, TLineFeeds feeds) {
  if (b == '\n' && feeds == TLineFeeds::Kept) out += '\n';
  else if (IsControl(b)) AppendEscaped(out, b);
  else if (b == '\\') out += "\\\\";
  else if (b < 0x80) out += static_cast<char>(b);
  else return false;
  return true;
}

}  // namespace

size_t Utf8SequenceLength(std::string_view s) {
  if (s.empty()) return 0;
  const auto at = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  const uint8_t lead = at(0);
  if (lead < 0x80) return 1;
  size_t n = 0;
  uint8_t low = 0x80, high = 0xBF;  // the second byte's range
  if (lead >= 0xC2 && lead <= 0xDF) n = 2;
  else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3;
    if (lead == 0xE0) low = 0xA0;        // no overlong forms
    else if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4;
    if (lead == 0xF0) low = 0x90;
    else if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  }
  if (n == 0 || s.size() < n || at(1) < low || at(1) > high) return 0;
  for (size_t i = 2; i < n; ++i)
    if (at(i) < 0x80 || at(i) > 0xBF) return 0;
  return n;
}

std::string VisibleUtf8(std::string_view text, TLineFeeds feeds) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const uint8_t b = static_cast<uint8_t>(text[i]);
    if (AppendAscii(out, b, feeds)) {
      ++i;
      continue;
    }
    const size_t n = Utf8SequenceLength(text.substr(i));
    // U+0080 to U+009F are C2 80 to C2 9F.
    const bool c1 = n == 2 && b == 0xC2 && static_cast<uint8_t>(text[i + 1]) < 0xA0;
    if (n == 0) {
      AppendEscaped(out, b);
      ++i;
    } else if (c1) {
      AppendEscaped(out, b);
      AppendEscaped(out, static_cast<uint8_t>(text[i + 1]));
      i += 2;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string VisibleWindows1252(std::string_view bytes, TLineFeeds feeds) {
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    const uint8_t b = static_cast<uint8_t>(c);
    if (AppendAscii(out, b, feeds)) continue;
    const char16_t ch = Windows1252Char(b);
    if (ch >= 0x80 && ch <= 0x9F) AppendEscaped(out, b);
    else out += Windows1252ToUtf8(std::string_view(&c, 1));
  }
  return out;
}

}  // namespace qir::tool
