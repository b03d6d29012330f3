// Reading a registry file: its bytes, the section headers at once, and each
// key's value lines and each value's data when first asked for.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "linux/RegFileText.h"
#include "qir/platform/linux/RegFile.h"

namespace qir::platform {

using namespace regfile;

namespace {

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

// A line whose first character past the blanks is "[" is a section header.
bool OpensSection(std::string_view line) {
  for (char c : line) {
    if (c != ' ' && c != '\t') return c == '[';
  }
  return false;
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

// A line whose first character past the blanks is "[", found from `at` on:
// where the line starts (its blanks included), the line from "[" on, and
// where the text after it starts. `at` is left at the line's end.
struct HeaderLine {
  size_t start = 0;
  std::string_view line;
  size_t next = 0;
};

// From one "[" to the next: value lines rarely hold one, so most of the
// text is passed over without looking at its lines.
bool NextHeaderLine(std::string_view text, size_t& at, HeaderLine& h) {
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
    h.start = lineStart;
    h.line = TrimRight(text.substr(at, lineEnd - at));
    h.next = lineEnd < text.size() ? lineEnd + 1 : text.size();
    at = lineEnd;
    return true;
  }
  return false;
}

// The path between "[" and the last "]", leading backslashes dropped; false
// when the header has no "]".
bool HeaderPath(std::string_view line, std::string_view& path) {
  size_t close = line.rfind(']');
  if (close == std::string_view::npos || close < 1) return false;
  path = line.substr(1, close - 1);
  while (!path.empty() && path.front() == '\\') path.remove_prefix(1);
  return true;
}

// The keys along the previous header's path, each with where its component
// ends in that path. Sections mostly follow their parent: the keys of the
// leading components written exactly as in the previous header are taken
// from it, and only the rest are looked up.
class HeaderKeys {
 public:
  // The key of `path`, made where missing; null when the path names none.
  RegKey* Open(std::string_view path, RegKey& top) {
    const size_t same = CommonPrefix(path, previous_);
    size_t depth = chain_.size();
    while (depth > 0 &&
           !(chain_[depth - 1].first <= same &&
             (chain_[depth - 1].first == path.size() || path[chain_[depth - 1].first] == '\\')))
      --depth;
    chain_.resize(depth);
    RegKey* k = depth > 0 ? chain_.back().second : &top;
    const size_t from = depth > 0 ? chain_.back().first : 0;
    ForEachComponent(path.substr(from), [&](std::string_view c) {
      k = &k->CreateSubkey(c);
      chain_.emplace_back(static_cast<size_t>(c.data() + c.size() - path.data()), k);
      return true;
    });
    previous_ = path;
    return chain_.empty() ? nullptr : k;
  }
  // Keys were deleted: none of the chain may be taken again.
  void Forget() {
    chain_.clear();
    previous_ = {};
  }

 private:
  std::vector<std::pair<size_t, RegKey*>> chain_;
  std::string_view previous_;
};

// The name that opens a value line, "name" or @ for the default value, and
// where the text after it starts. Nearly every name has no escape: it is
// used where it stands; one that has is unescaped into `unescaped`.
bool ReadValueName(std::string_view line, std::string& unescaped, std::string_view& name,
                   size_t& pos) {
  pos = 0;
  if (line.front() == '@') {
    name = {};
    pos = 1;
    return true;
  }
  if (line.front() != '"') return false;
  const size_t close = ClosingQuote(line);
  if (close == std::string_view::npos) return false;
  if (std::memchr(line.data(), '\\', close) == nullptr) {
    name = line.substr(1, close - 1);
    pos = close + 1;
    return true;
  }
  if (!ReadQuoted(line, pos, unescaped)) return false;
  name = unescaped;
  return true;
}

// The digits after dword: (one to eight hex digits).
bool DwordDigits(std::string_view data, std::string_view& digits) {
  digits = TrimRight(data.substr(6));
  if (digits.empty() || digits.size() > 8) return false;
  bool ok = true;
  for (char c : digits) ok = ok && HexDigit(c) >= 0;
  return ok;
}

// The type that hex: (REG_BINARY) or hex(t): gives, and the list after
// the colon.
bool HexType(std::string_view data, uint32_t& type, std::string_view& list) {
  std::string_view rest = data.substr(3);
  type = kRegBinary;
  if (!rest.empty() && rest.front() == '(') {
    size_t close = rest.find(')');
    if (close == std::string_view::npos || close < 2 || close > 9) return false;
    uint32_t t = 0;
    for (char c : rest.substr(1, close - 1)) {
      int h = HexDigit(c);
      if (h < 0) return false;
      t = t * 16 + static_cast<uint32_t>(h);
    }
    type = t;
    rest = rest.substr(close + 1);
  }
  if (rest.empty() || rest.front() != ':') return false;
  list = rest.substr(1);
  return true;
}

// The extent of a hex list from `list` on, through the continuation lines
// it takes from `lines`. Only the extent now; the bytes are collected when
// asked for.
std::string_view HexListExtent(std::string_view list, TextLines& lines) {
  const char* begin = list.data();
  const char* end = list.data() + list.size();
  std::string_view rest = list;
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
  return std::string_view(begin, static_cast<size_t>(end - begin));
}

}  // namespace

class RegKey::Lines : public TextLines {
 public:
  using TextLines::TextLines;
};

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
  HeaderKeys keys;
  RegKey* current = nullptr;
  size_t bodyStart = 0;
  auto closeBody = [&](size_t end) {
    if (current && end > bodyStart) current->AddSection(text.substr(bodyStart, end - bodyStart));
  };
  size_t at = 0;
  HeaderLine header;
  while (NextHeaderLine(text, at, header)) {
    closeBody(header.start);
    bodyStart = header.next;
    current = nullptr;
    std::string_view path;
    if (!HeaderPath(header.line, path)) continue;
    if (!path.empty() && path.front() == '-') {
      keys.Forget();
      reg.DeleteKey(path.substr(1));
      continue;
    }
    current = keys.Open(path, *reg.top_);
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
  if (!ReadValueName(line, unescaped, name, pos)) return;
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
    std::string_view digits;
    if (DwordDigits(data, digits)) take(name, Pending{digits, kRegDword, RegKey::kDword});
  } else if (data.substr(0, 3) == "hex") {
    uint32_t type = 0;
    std::string_view list;
    if (HexType(data, type, list))
      take(name, Pending{HexListExtent(list, lines), type, RegKey::kHex});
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
