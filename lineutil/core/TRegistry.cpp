#include "TRegistry.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace qir {

namespace pf = qir::platform;

namespace {

bool IsText(uint32_t type) { return type == pf::kRegSz || type == pf::kRegExpandSz; }

}  // namespace

TRegistry::TRegistry() : TRegistry(pf::OpenLocalMachine()) {}

TRegistry::TRegistry(std::unique_ptr<pf::IRegistry> registry) : registry_(std::move(registry)) {}

TRegistry::~TRegistry() { CloseKey(); }

void TRegistry::Raise(const char* format, const std::string& name) {
  // The formats hold one %s, the value's name.
  std::string text(format);
  auto at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, name);
  throw ERegistryException(text);
}

bool TRegistry::Open(const std::string& path, pf::RegAccess access) {
  std::string full;
  if (!path.empty() && path.front() == '\\') full = path;
  else if (key_) full = path_ + "\\" + path;
  else full = "\\" + path;
  CloseKey();
  if (!registry_) return false;
  key_ = registry_->OpenKey(full, access);
  if (!key_) return false;
  path_ = full;
  return true;
}

bool TRegistry::OpenKeyReadOnly(const std::string& path) { return Open(path, pf::RegAccess::Read); }

bool TRegistry::OpenKey(const std::string& path) { return Open(path, pf::RegAccess::ReadWrite); }

void TRegistry::CloseKey() {
  key_.reset();
  path_.clear();
}

void TRegistry::GetValueNames(TStrings& list) {
  list.clear();
  // A failing enumeration keeps the names read before it, as RegEnumValue
  // loops do.
  if (key_) key_->ValueNames(list);
}

void TRegistry::GetKeyNames(TStrings& list) {
  list.clear();
  if (key_) key_->SubkeyNames(list);
}

pf::RegRead TRegistry::Read(const std::string& name, pf::RegData& data) {
  if (!key_) return pf::RegRead::Missing;
  pf::RegRead r = key_->ReadValue(name, data);
  if (r == pf::RegRead::Error) Raise("Failed to get data for '%s'", name);
  return r;
}

bool TRegistry::ValueExists(const std::string& name) {
  pf::RegData data;
  return key_ && key_->ReadValue(name, data) == pf::RegRead::Ok;
}

std::string TRegistry::ReadString(const std::string& name) {
  pf::RegData data;
  if (Read(name, data) != pf::RegRead::Ok || data.bytes.empty()) return {};
  if (!IsText(data.type)) Raise("Invalid data type for '%s'", name);
  auto end = std::find(data.bytes.begin(), data.bytes.end(), uint8_t{0});
  return std::string(data.bytes.begin(), end);
}

int32_t TRegistry::ReadBinaryData(const std::string& name, void* buffer, int32_t size) {
  pf::RegData data;
  if (Read(name, data) != pf::RegRead::Ok) return 0;
  if (IsText(data.type) || data.type == pf::kRegDword || size < 0 ||
      data.bytes.size() > static_cast<size_t>(size))
    Raise("Invalid data type for '%s'", name);
  if (!data.bytes.empty()) std::memcpy(buffer, data.bytes.data(), data.bytes.size());
  return static_cast<int32_t>(data.bytes.size());
}

void TRegistry::WriteBinaryData(const std::string& name, const void* buffer, int32_t size) {
  const auto* p = static_cast<const uint8_t*>(buffer);
  if (!key_ || size < 0 || !key_->WriteBinary(name, p, static_cast<size_t>(size)))
    Raise("Failed to set data for '%s'", name);
}

}  // namespace qir
