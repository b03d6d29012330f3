#include "qir/platform/linux/RegFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace qir::platform {

namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// FNV-1a of the name in lower case: names that compare equal hash alike.
size_t NameHash(std::string_view s) {
  uint64_t h = 14695981039346656037ull;
  for (char c : s) h = (h ^ static_cast<unsigned char>(Lower(c))) * 1099511628211ull;
  return static_cast<size_t>(h ^ (h >> 32));
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a == b) return true;  // the usual case, and a fast compare
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

// How many leading bytes a and b share, compared eight at a time.
size_t CommonPrefix(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t x, y;
    std::memcpy(&x, a.data() + i, 8);
    std::memcpy(&y, b.data() + i, 8);
    if (x != y) break;
  }
  while (i < n && a[i] == b[i]) ++i;
  return i;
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

int HexDigit(char c);

// A line whose first character past the blanks is "[" is a section header.
bool OpensSection(std::string_view line) {
  for (char c : line) {
    if (c != ' ' && c != '\t') return c == '[';
  }
  return false;
}

// Reads a quoted text at s[pos] == '"' with \\ and \" escapes (any other
// escaped character stands for itself). Advances pos past the closing quote.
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

// Position of the quote that closes the text opening at s[0], or npos.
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

class TextLines {
 public:
  explicit TextLines(std::string_view text) : text_(text) {}
  bool Next(std::string_view& line) {
    if (pos_ >= text_.size()) return false;
    last_ = pos_;
    const void* nl = std::memchr(text_.data() + pos_, '\n', text_.size() - pos_);
    const size_t e =
        nl ? static_cast<size_t>(static_cast<const char*>(nl) - text_.data()) : text_.size();
    line = TrimRight(text_.substr(pos_, e - pos_));
    pos_ = e + 1;
    return true;
  }
  // Gives back the line Next returned last.
  void Unread() { pos_ = last_; }

 private:
  std::string_view text_;
  size_t pos_ = 0;
  size_t last_ = 0;
};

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
constexpr HexTable kHex;

int HexDigit(char c) { return kHex.v[static_cast<unsigned char>(c)]; }

// Parses "aa,bb,..." (1 or 2 hex digits a byte) from one physical line;
// sets `more` when the line ends in a continuation backslash.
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

// The text to parse: UTF-8 as it stands (BOM dropped), or UTF-16LE
// converted into `holder`.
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
  if (v.name.empty()) out += '@';
  else AppendQuoted(out, v.name);
  out += '=';
  const RegData& d = v.data;
  if (PlainStringForm(d)) {
    AppendQuoted(
        out, std::string_view(reinterpret_cast<const char*>(d.bytes.data()), d.bytes.size() - 1));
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
    else AppendHex(out, prefix, d.bytes);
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

class RegKey::Lines : public TextLines {
 public:
  using TextLines::TextLines;
};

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

// Every key of one file, made in blocks and gone with the file at once: a
// parse makes hundreds of keys, and freeing them one by one took a tenth of
// the first listing after a change. A deleted key stays until the file goes.
class RegKeyStore {
 public:
  RegKeyStore() = default;
  RegKeyStore(const RegKeyStore&) = delete;
  RegKeyStore& operator=(const RegKeyStore&) = delete;
  ~RegKeyStore() {
    for (size_t b = 0; b < blocks_.size(); ++b) {
      const size_t made = b + 1 < blocks_.size() ? kBlock : used_;
      for (size_t i = 0; i < made; ++i) At(b, i)->~RegKey();
    }
  }

  RegKey& Make(std::string_view name) {
    if (blocks_.empty() || used_ == kBlock) {
      blocks_.push_back(std::make_unique_for_overwrite<Block>());
      used_ = 0;
    }
    RegKey* k =
        ::new (blocks_.back()->room + used_ * sizeof(RegKey)) RegKey(std::string(name), this);
    ++used_;
    return *k;
  }

 private:
  static constexpr size_t kBlock = 64;
  struct Block {
    alignas(RegKey) unsigned char room[kBlock * sizeof(RegKey)];
  };
  RegKey* At(size_t b, size_t i) {
    return std::launder(reinterpret_cast<RegKey*>(blocks_[b]->room + i * sizeof(RegKey)));
  }
  std::vector<std::unique_ptr<Block>> blocks_;
  size_t used_ = 0;  // keys made in the last block
};

std::vector<std::string> RegKey::SubkeyNames() const {
  std::vector<std::string> names;
  names.reserve(subkeys_.size());
  for (const auto& k : subkeys_) names.push_back(k->name_);
  return names;
}

template <class NameAt>
size_t RegKey::NameIndex::Find(std::string_view name, size_t count, NameAt nameAt) {
  if (count < kIndexFrom) {
    for (size_t i = 0; i < count; ++i)
      if (EqualNoCase(nameAt(i), name)) return i;
    return npos;
  }
  if (slots_.empty()) Build(count, nameAt);
  const size_t mask = slots_.size() - 1;
  for (size_t slot = NameHash(name) & mask; slots_[slot] != 0; slot = (slot + 1) & mask) {
    const size_t i = slots_[slot] - 1;
    if (EqualNoCase(nameAt(i), name)) return i;
  }
  return npos;
}

template <class NameAt>
void RegKey::NameIndex::Appended(size_t count, NameAt nameAt) {
  if (slots_.empty()) return;  // built when first needed
  if (2 * count > slots_.size()) Build(count, nameAt);
  else Put(nameAt(count - 1), count - 1);
}

template <class NameAt>
void RegKey::NameIndex::Build(size_t count, NameAt nameAt) {
  size_t slots = 64;
  while (slots < 2 * count) slots *= 2;
  slots_.assign(slots, 0);
  for (size_t i = 0; i < count; ++i) Put(nameAt(i), i);
}

void RegKey::NameIndex::Put(std::string_view name, size_t i) {
  const size_t mask = slots_.size() - 1;
  size_t slot = NameHash(name) & mask;
  while (slots_[slot] != 0) slot = (slot + 1) & mask;
  slots_[slot] = static_cast<uint32_t>(i + 1);
}

size_t RegKey::FindIndex(std::string_view name) const {
  return subkeyIndex_.Find(name, subkeys_.size(),
                           [this](size_t i) -> std::string_view { return subkeys_[i]->name_; });
}

RegKey* RegKey::FindSubkey(std::string_view name) {
  size_t i = FindIndex(name);
  return i == npos ? nullptr : subkeys_[i];
}

const RegKey* RegKey::FindSubkey(std::string_view name) const {
  return const_cast<RegKey*>(this)->FindSubkey(name);
}

RegKey& RegKey::CreateSubkey(std::string_view name) {
  size_t i = FindIndex(name);
  if (i != npos) return *subkeys_[i];
  subkeys_.push_back(&store_->Make(name));
  subkeyIndex_.Appended(subkeys_.size(),
                        [this](size_t i) -> std::string_view { return subkeys_[i]->name_; });
  return *subkeys_.back();
}

bool RegKey::DeleteSubkey(std::string_view name) {
  size_t i = FindIndex(name);
  if (i == npos) return false;
  subkeys_.erase(subkeys_.begin() + static_cast<std::ptrdiff_t>(i));
  subkeyIndex_.Clear();
  return true;
}

std::vector<std::string> RegKey::ValueNames() const {
  ReadSections();
  std::vector<std::string> names;
  names.reserve(values_.size());
  for (const auto& v : values_) names.push_back(v.name);
  return names;
}

const std::vector<RegKey::Value>& RegKey::Values() const {
  ReadSections();
  for (size_t i = 0; i < values_.size(); ++i) Decode(i);
  return values_;
}

size_t RegKey::FindValue(std::string_view name) const {
  ReadSections();
  return valueIndex_.Find(name, values_.size(),
                          [this](size_t i) -> std::string_view { return values_[i].name; });
}

size_t RegKey::AppendValue(std::string_view name) {
  if (values_.empty()) {
    values_.reserve(16);
    pending_.reserve(16);
  }
  values_.push_back({std::string(name), RegData{}});
  pending_.emplace_back();
  valueIndex_.Appended(values_.size(),
                       [this](size_t i) -> std::string_view { return values_[i].name; });
  return values_.size() - 1;
}

RegData RegKey::DecodePending(const Pending& p) {
  RegData d;
  d.type = p.type;
  if (p.form == kQuoted) {
    const std::string_view inner = p.raw.substr(1, p.raw.size() - 2);
    if (std::memchr(inner.data(), '\\', inner.size()) == nullptr) {
      d = RegString(inner);  // nearly every text has no escape
    } else {
      std::string text;
      size_t pos = 0;
      ReadQuoted(p.raw, pos, text);
      d = RegString(text);
    }
  } else if (p.form == kDword) {
    uint32_t x = 0;
    for (char c : p.raw) x = x * 16 + static_cast<uint32_t>(HexDigit(c));
    d = RegDword(x);
  } else {
    // A list that goes wrong keeps the bytes before the fault.
    std::vector<uint8_t> bytes;
    TextLines lines(p.raw);
    std::string_view line;
    bool more = true;
    while (more && lines.Next(line))
      if (!ParseHexBytes(TrimLeft(line), bytes, more)) break;
    if (IsUtf16TextType(p.type)) {
      std::string s = Utf16LeToUtf8(bytes.data(), bytes.size());
      d.bytes.assign(s.begin(), s.end());
    } else {
      d.bytes = std::move(bytes);
    }
  }
  return d;
}

void RegKey::Decode(size_t i) const {
  Pending& p = pending_[i];
  if (p.form == kDecoded) return;
  values_[i].data = DecodePending(p);
  p = Pending{};
}

const RegData* RegKey::GetValue(std::string_view name) const {
  if (!section_.empty()) return LookUpUnread(name);
  size_t i = FindValue(name);
  if (i == npos) return nullptr;
  Decode(i);
  return &values_[i].data;
}

void RegKey::SetValue(std::string_view name, RegData data) {
  size_t i = FindValue(name);
  if (i == npos) i = AppendValue(name);
  values_[i].data = std::move(data);
  pending_[i] = Pending{};
}

void RegKey::SetPending(std::string_view name, Pending p) {
  size_t i = FindValue(name);
  if (i == npos) i = AppendValue(name);
  values_[i].data = RegData{};
  pending_[i] = p;
}

bool RegKey::DeleteValue(std::string_view name) {
  size_t i = FindValue(name);
  if (i == npos) return false;
  values_.erase(values_.begin() + static_cast<std::ptrdiff_t>(i));
  pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(i));
  valueIndex_.Clear();
  return true;
}

// --- RegFile ---

RegFile::RegFile()
    : keys_(std::make_unique<RegKeyStore>()),
      top_(&keys_->Make({})),
      converted_(std::make_unique<std::string>()) {}
RegFile::RegFile(RegFile&&) noexcept = default;
RegFile& RegFile::operator=(RegFile&&) noexcept = default;
RegFile::~RegFile() = default;

RegKey* RegFile::FindKey(std::string_view path) {
  RegKey* k = top_;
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
  RegKey* k = top_;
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
  std::string_view parentPath =
      slash == std::string_view::npos ? std::string_view() : p.substr(0, slash);
  std::string_view leaf = slash == std::string_view::npos ? p : p.substr(slash + 1);
  if (leaf.empty()) return false;
  RegKey* parent = top_;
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
  RegFileBytes bytes{std::make_unique_for_overwrite<char[]>(raw.size()), raw.size()};
  if (!raw.empty()) std::memcpy(bytes.data.get(), raw.data(), raw.size());
  return ParseOwned(std::move(bytes));
}

RegFile RegFile::ParseOwned(RegFileBytes bytes) {
  RegFile reg;
  reg.source_ = std::move(bytes);
  const std::string_view text = DecodeFileText(reg.source_.View(), *reg.converted_);
  // Only the section headers now; each key keeps the extent of its value
  // lines. A line that opens with "[" is a header wherever it stands (it
  // also ends a hex list cut off before it), so the extents split the text
  // exactly where reading it all at once would.
  // The keys along the previous header's path, each with where its
  // component ends in that path.
  std::vector<std::pair<size_t, RegKey*>> chain;
  std::string_view previous;
  RegKey* current = nullptr;
  size_t bodyStart = 0;
  auto closeBody = [&](size_t end) {
    if (current && end > bodyStart) current->AddSection(text.substr(bodyStart, end - bodyStart));
  };
  // From one "[" to the next: value lines rarely hold one, so most of the
  // text is passed over without looking at its lines.
  size_t at = 0;
  while ((at = text.find('[', at)) != std::string_view::npos) {
    size_t lineStart = at;
    while (lineStart > 0 && (text[lineStart - 1] == ' ' || text[lineStart - 1] == '\t'))
      --lineStart;
    if (lineStart > 0 && text[lineStart - 1] != '\n') {
      ++at;
      continue;
    }
    size_t lineEnd = text.find('\n', at);
    if (lineEnd == std::string_view::npos) lineEnd = text.size();
    const std::string_view line = TrimRight(text.substr(at, lineEnd - at));
    at = lineEnd;
    closeBody(lineStart);
    bodyStart = lineEnd < text.size() ? lineEnd + 1 : text.size();
    current = nullptr;
    size_t close = line.rfind(']');
    if (close == std::string_view::npos || close < 1) continue;
    std::string_view path = line.substr(1, close - 1);
    while (!path.empty() && path.front() == '\\') path.remove_prefix(1);
    if (!path.empty() && path.front() == '-') {
      chain.clear();
      previous = {};
      reg.DeleteKey(path.substr(1));
      continue;
    }
    // Sections mostly follow their parent: the keys of the leading
    // components written exactly as in the previous header are taken from
    // it, and only the rest are looked up.
    const size_t same = CommonPrefix(path, previous);
    size_t depth = chain.size();
    while (depth > 0 &&
           !(chain[depth - 1].first <= same &&
             (chain[depth - 1].first == path.size() || path[chain[depth - 1].first] == '\\')))
      --depth;
    chain.resize(depth);
    RegKey* k = depth > 0 ? chain.back().second : reg.top_;
    const size_t from = depth > 0 ? chain.back().first : 0;
    ForEachComponent(path.substr(from), [&](std::string_view c) {
      k = &k->CreateSubkey(c);
      chain.emplace_back(static_cast<size_t>(c.data() + c.size() - path.data()), k);
      return true;
    });
    previous = path;
    if (!chain.empty()) current = k;
  }
  closeBody(text.size());
  return reg;
}

void RegKey::AddSection(std::string_view body) {
  if (section_.empty()) section_ = body;
  else moreSections_.push_back(body);
}

void RegKey::ReadSections() const {
  if (section_.empty()) return;
  // Taken first: reading a section sets values, which asks for them.
  const std::string_view first = section_;
  std::vector<std::string_view> more;
  more.swap(moreSections_);
  section_ = {};
  lookedUp_.clear();
  unread_.clear();
  unread_.shrink_to_fit();
  auto* self = const_cast<RegKey*>(this);  // keys are only ever made writable
  self->ReadSection(first);
  for (std::string_view body : more) self->ReadSection(body);
}

// Reads the value line `line` (left-trimmed, its hex continuation lines
// taken from `lines`) and calls `take(name, pending)` when it holds a value;
// a "name"=- deletion comes with form kDecoded.
template <class Take>
void RegKey::ParseValueLine(std::string_view line, Lines& lines, std::string& unescaped,
                            Take take) {
  if (line.empty() || line.front() == ';') return;
  std::string_view name;
  size_t pos = 0;
  if (line.front() == '@') {
    name = {};
    pos = 1;
  } else if (line.front() == '"') {
    // Nearly every name has no escape: it is used where it stands.
    const size_t close = ClosingQuote(line);
    if (close == std::string_view::npos) return;
    if (std::memchr(line.data(), '\\', close) == nullptr) {
      name = line.substr(1, close - 1);
      pos = close + 1;
    } else {
      if (!ReadQuoted(line, pos, unescaped)) return;
      name = unescaped;
    }
  } else {
    return;
  }
  while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
  if (pos >= line.size() || line[pos] != '=') return;
  ++pos;
  std::string_view data = TrimLeft(line.substr(pos));
  if (data.empty()) return;

  if (data == "-") {
    take(name, Pending{});
  } else if (data.front() == '"') {
    size_t p = ClosingQuote(data);
    if (p == std::string_view::npos) return;
    take(name, Pending{data.substr(0, p + 1), kRegSz, RegKey::kQuoted});
  } else if (data.substr(0, 6) == "dword:") {
    std::string_view digits = TrimRight(data.substr(6));
    if (digits.empty() || digits.size() > 8) return;
    bool ok = true;
    for (char c : digits) ok = ok && HexDigit(c) >= 0;
    if (ok) take(name, Pending{digits, kRegDword, RegKey::kDword});
  } else if (data.substr(0, 3) == "hex") {
    std::string_view rest = data.substr(3);
    uint32_t type = kRegBinary;
    if (!rest.empty() && rest.front() == '(') {
      size_t close = rest.find(')');
      if (close == std::string_view::npos || close < 2 || close > 9) return;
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
      if (!ok) return;
      type = t;
      rest = rest.substr(close + 1);
    }
    if (rest.empty() || rest.front() != ':') return;
    rest = rest.substr(1);
    // Only the extent now; the bytes are collected when asked for.
    const char* begin = rest.data();
    const char* end = rest.data() + rest.size();
    std::string_view next;
    while (!rest.empty() && rest.back() == '\\') {
      // Cut off by the end or by the next section: keep what was read.
      if (!lines.Next(next)) break;
      if (OpensSection(next)) {
        lines.Unread();
        break;
      }
      rest = next;
      end = next.data() + next.size();
    }
    take(name,
         Pending{std::string_view(begin, static_cast<size_t>(end - begin)), type, RegKey::kHex});
  }
}

// Calls `take(name, pending)` for each value line of a section, in order.
template <class Take>
void RegKey::ForEachValueLine(std::string_view body, Take take) {
  Lines lines(body);
  std::string unescaped;
  std::string_view line;
  while (lines.Next(line)) ParseValueLine(TrimLeft(line), lines, unescaped, take);
}

void RegKey::ReadSection(std::string_view body) {
  ForEachValueLine(body, [this](std::string_view name, const Pending& p) {
    if (p.form == kDecoded) DeleteValue(name);
    else SetPending(name, p);
  });
}

// A walk asks a few values of many keys: the first value asked of an unread
// key goes once through its lines for the names that stand in them, passing
// over hex lists without reading them, and each value asked is then parsed
// from its own line alone. The last line of a name wins, as when they are
// all read.
const RegData* RegKey::LookUpUnread(std::string_view name) const {
  for (const Value& v : lookedUp_)
    if (EqualNoCase(v.name, name)) return &v.data;
  if (unread_.empty()) IndexUnread();
  std::string unescaped;
  for (size_t i = unread_.size(); i-- > 0;) {
    const UnreadLine& u = unread_[i];
    if (!u.escaped && !EqualNoCase(u.name, name)) continue;
    bool found = false;
    Pending p;
    Lines lines(u.text);
    std::string_view line;
    lines.Next(line);
    ParseValueLine(TrimLeft(line), lines, unescaped, [&](std::string_view n, const Pending& q) {
      found = EqualNoCase(n, name);
      p = q;
    });
    if (!found) continue;                    // another name, or a line that holds no value
    if (p.form == kDecoded) return nullptr;  // deleted
    lookedUp_.push_front(Value{std::string(name), DecodePending(p)});
    return &lookedUp_.front().data;
  }
  return nullptr;
}

void RegKey::IndexUnread() const {
  const auto index = [&](std::string_view body) {
    Lines lines(body);
    std::string unescaped;
    std::string_view line;
    while (lines.Next(line)) {
      line = TrimLeft(line);
      if (line.empty()) continue;
      UnreadLine u{{}, body.substr(static_cast<size_t>(line.data() - body.data())), false};
      if (line.front() == '"') {
        const void* q = std::memchr(line.data() + 1, '"', line.size() - 1);
        if (!q) continue;  // not a value
        const auto close = static_cast<size_t>(static_cast<const char*>(q) - line.data());
        u.escaped = std::memchr(line.data() + 1, '\\', close - 1) != nullptr;
        if (!u.escaped) u.name = line.substr(1, close - 1);
      } else if (line.front() != '@') {
        continue;  // not a value
      }
      // Only a hex list runs on into the lines after it.
      if (line.back() == '\\') ParseValueLine(line, lines, unescaped, [](auto, auto) {});
      unread_.push_back(u);
    }
  };
  unread_.reserve(16);
  index(section_);
  for (std::string_view more : moreSections_) index(more);
}

std::string RegFile::Serialize() const {
  std::string out(kRegFileHeader);
  out += "\r\n\r\n";
  std::string path;
  AppendKey(out, path, *top_, true);
  return out;
}

RegFileBytes ReadRegistryBytes(const std::string& path) {
  RegFileBytes bytes;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bytes;
  struct stat st {};
  // One byte of room more sees a file that grew since the stat.
  size_t room = 65536;
  if (::fstat(fd, &st) == 0 && st.st_size > 0) room = static_cast<size_t>(st.st_size) + 1;
  bytes.data = std::make_unique_for_overwrite<char[]>(room);
  for (;;) {
    if (bytes.size == room) {
      auto more = std::make_unique_for_overwrite<char[]>(room * 2);
      std::memcpy(more.get(), bytes.data.get(), bytes.size);
      bytes.data = std::move(more);
      room *= 2;
    }
    ssize_t n = ::read(fd, bytes.data.get() + bytes.size, room - bytes.size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.size += static_cast<size_t>(n);
  }
  ::close(fd);
  return bytes;
}

RegFile ReadRegistryFile(const std::string& path) {
  return RegFile::ParseOwned(ReadRegistryBytes(path));
}

}  // namespace qir::platform
