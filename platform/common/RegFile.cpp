#include "qir/platform/RegFile.h"

#include <fstream>
#include <iterator>

namespace qir::platform {

namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string LowerCopy(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = Lower(c);
  return out;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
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

// --- UTF-8 <-> UTF-16LE, for the hex(2)/hex(7) forms ---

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

// An unpaired surrogate becomes '?', as an ANSI conversion would; an odd
// last byte is dropped.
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

// Malformed sequences become U+FFFD.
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
    size_t need = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2
                : (c & 0xF8) == 0xF0 ? 3 : 99;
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

bool IsUtf16TextType(uint32_t type) {
  return type == kRegSz || type == kRegExpandSz || type == kRegMultiSz;
}

// --- parsing ---

std::string_view TrimLeft(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  return s.substr(i);
}

std::string_view TrimRight(std::string_view s) {
  size_t n = s.size();
  while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\t' || s[n - 1] == '\r')) --n;
  return s.substr(0, n);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads a quoted text at s[pos] == '"' with \\ and \" escapes (any other
// escaped character stands for itself). Advances pos past the closing quote.
bool ReadQuoted(std::string_view s, size_t& pos, std::string& out) {
  if (pos >= s.size() || s[pos] != '"') return false;
  ++pos;
  out.clear();
  while (pos < s.size()) {
    char c = s[pos++];
    if (c == '"') return true;
    if (c == '\\' && pos < s.size()) c = s[pos++];
    out += c;
  }
  return false;
}

class Lines {
 public:
  explicit Lines(std::string_view text) : text_(text) {}
  bool Next(std::string_view& line) {
    if (pos_ >= text_.size()) return false;
    size_t e = text_.find('\n', pos_);
    if (e == std::string_view::npos) e = text_.size();
    line = TrimRight(text_.substr(pos_, e - pos_));
    pos_ = e + 1;
    return true;
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

// Parses "aa,bb,..." (1 or 2 hex digits a byte) from one physical line;
// sets `more` when the line ends in a continuation backslash.
bool ParseHexBytes(std::string_view s, std::vector<uint8_t>& out, bool& more) {
  more = false;
  s = TrimRight(s);
  if (!s.empty() && s.back() == '\\') {
    more = true;
    s = TrimRight(s.substr(0, s.size() - 1));
  }
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    if (i >= s.size()) break;
    int a = HexDigit(s[i]);
    if (a < 0) return false;
    ++i;
    int v = a;
    if (i < s.size() && HexDigit(s[i]) >= 0) {
      v = a * 16 + HexDigit(s[i]);
      ++i;
    }
    out.push_back(static_cast<uint8_t>(v));
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    if (i < s.size()) {
      if (s[i] != ',') return false;
      ++i;
    }
  }
  return true;
}

std::string DecodeFileText(std::string_view raw) {
  if (raw.size() >= 3 && static_cast<uint8_t>(raw[0]) == 0xEF &&
      static_cast<uint8_t>(raw[1]) == 0xBB && static_cast<uint8_t>(raw[2]) == 0xBF)
    return std::string(raw.substr(3));
  if (raw.size() >= 2 && static_cast<uint8_t>(raw[0]) == 0xFF &&
      static_cast<uint8_t>(raw[1]) == 0xFE)
    return Utf16LeToUtf8(reinterpret_cast<const uint8_t*>(raw.data()) + 2, raw.size() - 2);
  return std::string(raw);
}

// --- serializing ---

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

void AppendValue(std::string& out, const RegKey::Value& v) {
  if (v.name.empty())
    out += '@';
  else
    AppendQuoted(out, v.name);
  out += '=';
  const RegData& d = v.data;
  if (PlainStringForm(d)) {
    AppendQuoted(out, std::string_view(reinterpret_cast<const char*>(d.bytes.data()),
                                       d.bytes.size() - 1));
  } else if (d.type == kRegDword && d.bytes.size() == 4) {
    static const char kDigits[] = "0123456789abcdef";
    uint32_t x = d.bytes[0] | (d.bytes[1] << 8) | (d.bytes[2] << 16) |
                 (static_cast<uint32_t>(d.bytes[3]) << 24);
    out += "dword:";
    for (int s = 28; s >= 0; s -= 4) out += kDigits[(x >> s) & 15];
  } else {
    std::string prefix;
    if (d.type == kRegBinary) {
      prefix = "hex:";
    } else {
      static const char kDigits[] = "0123456789abcdef";
      std::string t;
      uint32_t x = d.type;
      do {
        t.insert(t.begin(), kDigits[x & 15]);
        x >>= 4;
      } while (x);
      prefix = "hex(" + t + "):";
    }
    if (IsUtf16TextType(d.type))
      AppendHex(out, prefix,
                Utf8ToUtf16Le(std::string_view(reinterpret_cast<const char*>(d.bytes.data()),
                                               d.bytes.size())));
    else
      AppendHex(out, prefix, d.bytes);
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
      for (const auto& v : key.Values()) AppendValue(out, v);
      out += "\r\n";
    }
  }
  for (size_t i = 0; i < key.SubkeyCount(); ++i) AppendKey(out, path, key.SubkeyAt(i), false);
  path.resize(mark);
}

}  // namespace

// --- values ---

std::string LocalMachinePath(std::string_view sub) {
  while (!sub.empty() && sub.front() == '\\') sub.remove_prefix(1);
  std::string p(kLocalMachineRoot);
  if (!sub.empty()) {
    p += '\\';
    p += sub;
  }
  return p;
}

RegData RegString(std::string_view text, uint32_t type) {
  RegData d;
  d.type = type;
  d.bytes.assign(text.begin(), text.end());
  d.bytes.push_back(0);
  if (type == kRegMultiSz) d.bytes.push_back(0);
  return d;
}

RegData RegDword(uint32_t value) {
  RegData d;
  d.type = kRegDword;
  for (int i = 0; i < 4; ++i) d.bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
  return d;
}

RegData RegBinary(const std::vector<uint8_t>& bytes, uint32_t type) {
  RegData d;
  d.type = type;
  d.bytes = bytes;
  return d;
}

std::string RegText(const RegData& data) {
  std::string s(data.bytes.begin(), data.bytes.end());
  auto z = s.find('\0');
  if (z != std::string::npos) s.resize(z);
  return s;
}

// --- RegKey ---

std::vector<std::string> RegKey::SubkeyNames() const {
  std::vector<std::string> names;
  names.reserve(subkeys_.size());
  for (const auto& k : subkeys_) names.push_back(k->name_);
  return names;
}

RegKey* RegKey::FindSubkey(std::string_view name) {
  auto it = index_.find(LowerCopy(name));
  return it == index_.end() ? nullptr : subkeys_[it->second].get();
}

const RegKey* RegKey::FindSubkey(std::string_view name) const {
  return const_cast<RegKey*>(this)->FindSubkey(name);
}

RegKey& RegKey::CreateSubkey(std::string_view name) {
  std::string lower = LowerCopy(name);
  auto it = index_.find(lower);
  if (it != index_.end()) return *subkeys_[it->second];
  index_.emplace(std::move(lower), subkeys_.size());
  subkeys_.push_back(std::make_unique<RegKey>(std::string(name)));
  return *subkeys_.back();
}

bool RegKey::DeleteSubkey(std::string_view name) {
  auto it = index_.find(LowerCopy(name));
  if (it == index_.end()) return false;
  size_t at = it->second;
  index_.erase(it);
  subkeys_.erase(subkeys_.begin() + static_cast<std::ptrdiff_t>(at));
  for (auto& e : index_)
    if (e.second > at) --e.second;
  return true;
}

std::vector<std::string> RegKey::ValueNames() const {
  std::vector<std::string> names;
  names.reserve(values_.size());
  for (const auto& v : values_) names.push_back(v.name);
  return names;
}

const RegData* RegKey::GetValue(std::string_view name) const {
  for (const auto& v : values_)
    if (EqualNoCase(v.name, name)) return &v.data;
  return nullptr;
}

void RegKey::SetValue(std::string_view name, RegData data) {
  for (auto& v : values_)
    if (EqualNoCase(v.name, name)) {
      v.data = std::move(data);
      return;
    }
  values_.push_back({std::string(name), std::move(data)});
}

bool RegKey::DeleteValue(std::string_view name) {
  for (auto it = values_.begin(); it != values_.end(); ++it)
    if (EqualNoCase(it->name, name)) {
      values_.erase(it);
      return true;
    }
  return false;
}

// --- RegFile ---

RegFile::RegFile() : top_(std::make_unique<RegKey>(std::string())) {}
RegFile::RegFile(RegFile&&) noexcept = default;
RegFile& RegFile::operator=(RegFile&&) noexcept = default;
RegFile::~RegFile() = default;

RegKey* RegFile::FindKey(std::string_view path) {
  RegKey* k = top_.get();
  bool any = false;
  bool found = ForEachComponent(path, [&](std::string_view c) {
    any = true;
    k = k->FindSubkey(c);
    return k != nullptr;
  });
  return found && any ? k : nullptr;
}

const RegKey* RegFile::FindKey(std::string_view path) const {
  return const_cast<RegFile*>(this)->FindKey(path);
}

RegKey& RegFile::CreateKey(std::string_view path) {
  RegKey* k = top_.get();
  ForEachComponent(path, [&](std::string_view c) {
    k = &k->CreateSubkey(c);
    return true;
  });
  return *k;
}

bool RegFile::DeleteKey(std::string_view path) {
  std::string_view p = path;
  while (!p.empty() && p.back() == '\\') p.remove_suffix(1);
  size_t slash = p.rfind('\\');
  std::string_view parentPath = slash == std::string_view::npos ? std::string_view() : p.substr(0, slash);
  std::string_view leaf = slash == std::string_view::npos ? p : p.substr(slash + 1);
  if (leaf.empty()) return false;
  RegKey* parent = top_.get();
  bool any = false;
  ForEachComponent(parentPath, [&](std::string_view) {
    any = true;
    return false;
  });
  if (any) parent = FindKey(parentPath);
  return parent && parent->DeleteSubkey(leaf);
}

std::vector<std::string> RegFile::SubkeyNames(std::string_view path) const {
  const RegKey* k = FindKey(path);
  return k ? k->SubkeyNames() : std::vector<std::string>{};
}

std::vector<std::string> RegFile::ValueNames(std::string_view path) const {
  const RegKey* k = FindKey(path);
  return k ? k->ValueNames() : std::vector<std::string>{};
}

const RegData* RegFile::GetValue(std::string_view path, std::string_view name) const {
  const RegKey* k = FindKey(path);
  return k ? k->GetValue(name) : nullptr;
}

void RegFile::SetValue(std::string_view path, std::string_view name, RegData data) {
  CreateKey(path).SetValue(name, std::move(data));
}

bool RegFile::DeleteValue(std::string_view path, std::string_view name) {
  RegKey* k = FindKey(path);
  return k && k->DeleteValue(name);
}

RegFile RegFile::Parse(std::string_view raw) {
  RegFile reg;
  std::string decoded = DecodeFileText(raw);
  Lines lines(decoded);
  RegKey* current = nullptr;
  std::string name;
  std::string text;
  std::string_view line;
  while (lines.Next(line)) {
    line = TrimLeft(line);
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      current = nullptr;
      size_t close = line.rfind(']');
      if (close == std::string_view::npos || close < 1) continue;
      std::string_view path = line.substr(1, close - 1);
      if (!path.empty() && path.front() == '-') {
        reg.DeleteKey(path.substr(1));
        continue;
      }
      bool any = false;
      ForEachComponent(path, [&](std::string_view) {
        any = true;
        return false;
      });
      if (any) current = &reg.CreateKey(path);
      continue;
    }
    if (!current) continue;  // header line, or values under an unreadable section

    size_t pos = 0;
    if (line.front() == '@') {
      name.clear();
      pos = 1;
    } else if (line.front() == '"') {
      if (!ReadQuoted(line, pos, name)) continue;
    } else {
      continue;
    }
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
    if (pos >= line.size() || line[pos] != '=') continue;
    ++pos;
    std::string_view data = TrimLeft(line.substr(pos));
    if (data.empty()) continue;

    if (data == "-") {
      current->DeleteValue(name);
    } else if (data.front() == '"') {
      size_t p = 0;
      if (!ReadQuoted(data, p, text)) continue;
      current->SetValue(name, RegString(text));
    } else if (data.substr(0, 6) == "dword:") {
      std::string_view digits = TrimRight(data.substr(6));
      if (digits.empty() || digits.size() > 8) continue;
      uint32_t x = 0;
      bool ok = true;
      for (char c : digits) {
        int h = HexDigit(c);
        if (h < 0) {
          ok = false;
          break;
        }
        x = x * 16 + static_cast<uint32_t>(h);
      }
      if (ok) current->SetValue(name, RegDword(x));
    } else if (data.substr(0, 3) == "hex") {
      std::string_view rest = data.substr(3);
      uint32_t type = kRegBinary;
      if (!rest.empty() && rest.front() == '(') {
        size_t close = rest.find(')');
        if (close == std::string_view::npos || close < 2 || close > 9) continue;
        uint32_t t = 0;
        bool ok = true;
        for (char c : rest.substr(1, close - 1)) {
          int h = HexDigit(c);
          if (h < 0) {
            ok = false;
            break;
          }
          t = t * 16 + static_cast<uint32_t>(h);
        }
        if (!ok) continue;
        type = t;
        rest = rest.substr(close + 1);
      }
      if (rest.empty() || rest.front() != ':') continue;
      rest = rest.substr(1);
      std::vector<uint8_t> bytes;
      bool more = false;
      bool ok = ParseHexBytes(rest, bytes, more);
      std::string_view next;
      while (ok && more) {
        if (!lines.Next(next)) break;  // cut off: keep what was read
        ok = ParseHexBytes(TrimLeft(next), bytes, more);
      }
      if (!ok) continue;
      RegData d;
      d.type = type;
      if (IsUtf16TextType(type)) {
        std::string s = Utf16LeToUtf8(bytes.data(), bytes.size());
        d.bytes.assign(s.begin(), s.end());
      } else {
        d.bytes = std::move(bytes);
      }
      current->SetValue(name, std::move(d));
    }
  }
  return reg;
}

std::string RegFile::Serialize() const {
  std::string out(kRegFileHeader);
  out += "\r\n\r\n";
  std::string path;
  AppendKey(out, path, *top_, true);
  return out;
}

RegFile ReadRegistryFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return RegFile();
  std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return RegFile::Parse(raw);
}

}  // namespace qir::platform
