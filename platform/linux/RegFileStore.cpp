// The keys and values of a RegFile: lookups by name, made, set and deleted
// in memory. Sections read from a file are read into them when first asked
// for (RegFileParse.cpp).
#include <new>

#include "linux/RegFileText.h"
#include "qir/platform/linux/RegFile.h"

namespace qir::platform {

using namespace regfile;

namespace {

// FNV-1a of the name in lower case: names that compare equal hash alike.
size_t NameHash(std::string_view s) {
  uint64_t h = 14695981039346656037ull;
  for (char c : s) h = (h ^ static_cast<unsigned char>(Lower(c))) * 1099511628211ull;
  return static_cast<size_t>(h ^ (h >> 32));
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

}  // namespace qir::platform
