// A scratch key under HKEY_LOCAL_MACHINE that the registry tests fill with
// the plain Win32 calls and remove again.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "WineEnv.h"

namespace qir::test {

class ScratchKey {
 public:
  // `sub` is below HKEY_LOCAL_MACHINE, without a leading backslash.
  explicit ScratchKey(std::string sub) : sub_(std::move(sub)) {
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, sub_.c_str());
    created_ = RegCreateKeyExA(HKEY_LOCAL_MACHINE, sub_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                               nullptr, &key_, nullptr) == ERROR_SUCCESS;
  }
  ~ScratchKey() {
    if (created_) RegCloseKey(key_);
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, sub_.c_str());
  }
  ScratchKey(const ScratchKey&) = delete;
  ScratchKey& operator=(const ScratchKey&) = delete;

  bool ok() const { return created_; }
  const std::string& path() const { return sub_; }

  bool Set(const std::string& name, DWORD type, const std::vector<uint8_t>& bytes) {
    return RegSetValueExA(key_, name.c_str(), 0, type, bytes.data(),
                          static_cast<DWORD>(bytes.size())) == ERROR_SUCCESS;
  }
  bool SetText(const std::string& name, const std::string& text, DWORD type = REG_SZ) {
    std::vector<uint8_t> b(text.begin(), text.end());
    b.push_back(0);
    return Set(name, type, b);
  }
  bool AddSubkey(const std::string& name) {
    HKEY k;
    if (RegCreateKeyExA(key_, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) !=
        ERROR_SUCCESS)
      return false;
    RegCloseKey(k);
    return true;
  }
  bool Remove(const std::string& name) {
    return RegDeleteValueA(key_, name.c_str()) == ERROR_SUCCESS;
  }

  // The value as stored now; false when it is missing.
  bool Get(const std::string& name, DWORD& type, std::vector<uint8_t>& bytes) const {
    DWORD size = 0;
    if (RegQueryValueExA(key_, name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
      return false;
    bytes.resize(size);
    return RegQueryValueExA(key_, name.c_str(), nullptr, &type, bytes.data(), &size) ==
           ERROR_SUCCESS;
  }

 private:
  std::string sub_;
  HKEY key_ = nullptr;
  bool created_ = false;
};

inline bool KeyExists(const std::string& sub) {
  HKEY k;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, sub.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS)
    return false;
  RegCloseKey(k);
  return true;
}

}  // namespace qir::test
