// Text forms of the export format: UTF-8 <-> UTF-16LE (the file itself and
// the hex(2)/hex(7)/hex(1) values), quoted texts, hex lists, and the export
// text of a whole registry.
#include "linux/RegFileText.h"

#include <cstring>

#include "qir/platform/linux/RegFile.h"

namespace qir::platform {

namespace regfile {

namespace {

void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

std::string Utf16LeToUtf8(const uint8_t* p, size_t size) {
  std::string out;
  out.reserve(size / 2);
  size_t n = size / 2;
  for (size_t i = 0; i < n; ++i) {
    uint32_t u = p[2 * i] | (p[2 * i + 1] << 8);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n) {
      uint32_t v = p[2 * i + 2] | (p[2 * i + 3] << 8);
      if (v >= 0xDC00 && v <= 0xDFFF) {
        AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
        ++i;
        continue;
      }
    }
    if (u >= 0xD800 && u <= 0xDFFF) u = '?';
    AppendUtf8(out, u);
  }
  return out;
}

std::vector<uint8_t> Utf8ToUtf16Le(std::string_view s) {
  std::vector<uint8_t> out;
  out.reserve(s.size() * 2);
  auto put = [&](uint32_t u) {
    out.push_back(static_cast<uint8_t>(u & 0xFF));
    out.push_back(static_cast<uint8_t>(u >> 8));
  };
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    uint32_t cp = 0xFFFD;
    size_t len = 1;
    size_t need = c < 0x80             ? 0
                  : (c & 0xE0) == 0xC0 ? 1
                  : (c & 0xF0) == 0xE0 ? 2
                  : (c & 0xF8) == 0xF0 ? 3
                                       : 99;
    if (need == 0) {
      cp = c;
    } else if (need != 99 && s.size() - i > need) {
      uint32_t v = c & (0x3Fu >> need);
      bool ok = true;
      for (size_t k = 1; k <= need; ++k) {
        auto d = static_cast<unsigned char>(s[i + k]);
        if ((d & 0xC0) != 0x80) ok = false;
        v = (v << 6) | (d & 0x3Fu);
      }
      if (ok && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF)) {
        cp = v;
        len = need + 1;
      }
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      put(0xD800 + (cp >> 10));
      put(0xDC00 + (cp & 0x3FF));
    } else {
      put(cp);
    }
    i += len;
  }
  return out;
}

std::string_view DecodeFileText(std::string_view raw, std::string& holder) {
  if (raw.size() >= 3 && static_cast<uint8_t>(raw[0]) == 0xEF &&
      static_cast<uint8_t>(raw[1]) == 0xBB && static_cast<uint8_t>(raw[2]) == 0xBF)
    return raw.substr(3);
  if (raw.size() >= 2 && static_cast<uint8_t>(raw[0]) == 0xFF &&
      static_cast<uint8_t>(raw[1]) == 0xFE) {
    holder = Utf16LeToUtf8(reinterpret_cast<const uint8_t*>(raw.data()) + 2, raw.size() - 2);
    return holder;
  }
  return raw;
}

bool ReadQuoted(std::string_view s, size_t& pos, std::string& out) {
  if (pos >= s.size() || s[pos] != '"') return false;
  ++pos;
  out.clear();
  while (pos < s.size()) {
    size_t stop = pos;
    while (stop < s.size() && s[stop] != '"' && s[stop] != '\\') ++stop;
    if (stop == s.size()) {
      pos = s.size();
      return false;
    }
    out.append(s.data() + pos, stop - pos);
    pos = stop + 1;
    if (s[stop] == '"') return true;
    if (pos < s.size()) out += s[pos++];
  }
  return false;
}

size_t ClosingQuote(std::string_view s) {
  size_t pos = 1;
  while (pos < s.size()) {
    const void* q = std::memchr(s.data() + pos, '"', s.size() - pos);
    if (!q) return std::string_view::npos;
    size_t quote = static_cast<size_t>(static_cast<const char*>(q) - s.data());
    const void* b = std::memchr(s.data() + pos, '\\', quote - pos);
    if (!b) return quote;
    pos = static_cast<size_t>(static_cast<const char*>(b) - s.data()) + 2;
  }
  return std::string_view::npos;
}

bool ParseHexBytes(std::string_view s, std::vector<uint8_t>& out, bool& more) {
  more = false;
  s = TrimRight(s);
  if (!s.empty() && s.back() == '\\') {
    more = true;
    s = TrimRight(s.substr(0, s.size() - 1));
  }
  out.reserve(out.size() + s.size() / 3 + 1);
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  auto blank = [](unsigned char c) { return c == ' ' || c == '\t'; };
  while (p < end) {
    while (p < end && blank(*p)) ++p;
    if (p >= end) break;
    int v = kHex.v[*p++];
    if (v < 0) return false;
    if (p < end && kHex.v[*p] >= 0) v = v * 16 + kHex.v[*p++];
    out.push_back(static_cast<uint8_t>(v));
    while (p < end && blank(*p)) ++p;
    if (p < end) {
      if (*p != ',') return false;
      ++p;
    }
  }
  return true;
}

}  // namespace regfile

// --- writing ---

using namespace regfile;

namespace {

void AppendQuoted(std::string& out, std::string_view s) {
  out += '"';
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
}

void AppendHex(std::string& out, std::string_view prefix, const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  out += prefix;
  size_t lineStart = out.rfind('\n');
  lineStart = lineStart == std::string::npos ? 0 : lineStart + 1;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (out.size() - lineStart > 76) {
      out += "\\\r\n  ";
      lineStart = out.size() - 2;
    }
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
    if (i + 1 < bytes.size()) out += ',';
  }
}

// A text the "text" form can carry: one terminating zero, no other zero,
// no line break.
bool PlainStringForm(const RegData& d) {
  if (d.type != kRegSz || d.bytes.empty() || d.bytes.back() != 0) return false;
  for (size_t i = 0; i + 1 < d.bytes.size(); ++i)
    if (d.bytes[i] == 0 || d.bytes[i] == '\n' || d.bytes[i] == '\r') return false;
  return true;
}

void AppendDword(std::string& out, const RegData& d) {
  static const char kDigits[] = "0123456789abcdef";
  uint32_t x = d.bytes[0] | (d.bytes[1] << 8) | (d.bytes[2] << 16) |
               (static_cast<uint32_t>(d.bytes[3]) << 24);
  out += "dword:";
  for (int s = 28; s >= 0; s -= 4) out += kDigits[(x >> s) & 15];
}

// "hex:" for REG_BINARY, else "hex(t):" with the type in hex digits.
std::string HexPrefix(uint32_t type) {
  if (type == kRegBinary) return "hex:";
  static const char kDigits[] = "0123456789abcdef";
  std::string t;
  uint32_t x = type;
  do {
    t.insert(t.begin(), kDigits[x & 15]);
    x >>= 4;
  } while (x);
  return "hex(" + t + "):";
}

void AppendValueLine(std::string& out, const RegKey::Value& v) {
  if (v.name.empty()) out += '@';
  else AppendQuoted(out, v.name);
  out += '=';
  const RegData& d = v.data;
  if (PlainStringForm(d)) {
    AppendQuoted(
        out, std::string_view(reinterpret_cast<const char*>(d.bytes.data()), d.bytes.size() - 1));
  } else if (d.type == kRegDword && d.bytes.size() == 4) {
    AppendDword(out, d);
  } else if (IsUtf16TextType(d.type)) {
    AppendHex(out, HexPrefix(d.type),
              Utf8ToUtf16Le(
                  std::string_view(reinterpret_cast<const char*>(d.bytes.data()), d.bytes.size())));
  } else {
    AppendHex(out, HexPrefix(d.type), d.bytes);
  }
  out += "\r\n";
}

void AppendKey(std::string& out, std::string& path, const RegKey& key, bool top) {
  size_t mark = path.size();
  if (!top) {
    bool hive = path.empty();
    if (!hive) path += '\\';
    path += key.Name();
    // A bare hive heading adds nothing: its subkeys' sections recreate it.
    if (!hive || !key.Values().empty() || key.SubkeyCount() == 0) {
      out += '[';
      out += path;
      out += "]\r\n";
      for (const auto& v : key.Values()) AppendValueLine(out, v);
      out += "\r\n";
    }
  }
  for (size_t i = 0; i < key.SubkeyCount(); ++i) AppendKey(out, path, key.SubkeyAt(i), false);
  path.resize(mark);
}

}  // namespace

std::string RegFile::Serialize() const {
  std::string out(kRegFileHeader);
  out += "\r\n\r\n";
  std::string path;
  AppendKey(out, path, *top_, true);
  return out;
}

}  // namespace qir::platform
