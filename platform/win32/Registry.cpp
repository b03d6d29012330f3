#include "qir/platform/Registry.h"

#include <cstring>
#include <string>
#include <vector>

#include "Win32Api.h"
#include "common/ErrorRecord.h"
#include "win32/Wide.h"

namespace qir::platform {

namespace {

bool IsTextType(DWORD type) {
  return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// Text as the wide call stores it (UTF-16, an odd last byte dropped), in
// UTF-8 with the zeros between and after the strings kept.
std::vector<uint8_t> Utf8Text(const std::vector<uint8_t>& bytes) {
  std::wstring wide(bytes.size() / 2, L'\0');
  std::memcpy(wide.data(), bytes.data(), wide.size() * 2);
  const std::string text = win32::Narrow(wide);
  return std::vector<uint8_t>(text.begin(), text.end());
}

class Win32Key : public IRegistryKey {
 public:
  explicit Win32Key(HKEY key) : key_(key) {}
  ~Win32Key() override { RegCloseKey(key_); }
  Win32Key(const Win32Key&) = delete;
  Win32Key& operator=(const Win32Key&) = delete;

  bool ValueNames(std::vector<std::string>& out) override {
    return Enumerate(out, [this](DWORD i, wchar_t* name, DWORD* len) {
      return RegEnumValueW(key_, i, name, len, nullptr, nullptr, nullptr, nullptr);
    });
  }

  bool SubkeyNames(std::vector<std::string>& out) override {
    return Enumerate(out, [this](DWORD i, wchar_t* name, DWORD* len) {
      return RegEnumKeyExW(key_, i, name, len, nullptr, nullptr, nullptr, nullptr);
    });
  }

  RegRead ReadValue(std::string_view name, RegData& out) override {
    const std::wstring n = win32::Widen(name);
    std::vector<uint8_t> bytes;
    DWORD type = REG_NONE;
    LONG rc;
    // The value may grow between asking its size and reading it.
    do {
      DWORD size = 0;
      rc = RegQueryValueExW(key_, n.c_str(), nullptr, &type, nullptr, &size);
      if (rc != ERROR_SUCCESS) break;
      bytes.resize(size);
      rc = RegQueryValueExW(key_, n.c_str(), nullptr, &type, bytes.data(), &size);
      if (rc == ERROR_SUCCESS) bytes.resize(size);
    } while (rc == ERROR_MORE_DATA);
    if (rc != ERROR_SUCCESS) Fail(static_cast<int>(rc));
    if (rc == ERROR_FILE_NOT_FOUND) return RegRead::Missing;
    if (rc != ERROR_SUCCESS) return RegRead::Error;
    if (IsTextType(type)) {
      bytes = Utf8Text(bytes);
      // Text may have been stored without its terminator.
      if (bytes.empty() || bytes.back() != 0) bytes.push_back(0);
    }
    out.type = type;
    out.bytes = std::move(bytes);
    return RegRead::Ok;
  }

  bool WriteBinary(std::string_view name, const uint8_t* data, size_t size) override {
    const std::wstring n = win32::Widen(name);
    LONG rc = RegSetValueExW(key_, n.c_str(), 0, REG_BINARY, data, static_cast<DWORD>(size));
    return rc == ERROR_SUCCESS || Fail(static_cast<int>(rc));
  }

 private:
  // Indexes from 0 until the registry says there are no more, growing the
  // name buffer when a name does not fit.
  template <typename EnumFn>
  static bool Enumerate(std::vector<std::string>& out, EnumFn enumAt) {
    std::vector<wchar_t> name(256);
    for (DWORD i = 0;;) {
      DWORD len = static_cast<DWORD>(name.size());
      LONG rc = enumAt(i, name.data(), &len);
      if (rc == ERROR_NO_MORE_ITEMS) return true;
      // Names are at most 16383 characters.
      if (rc == ERROR_MORE_DATA && name.size() < 16384) {
        name.resize(name.size() * 2);
        continue;
      }
      if (rc != ERROR_SUCCESS) return Fail(static_cast<int>(rc));
      out.push_back(win32::Narrow(std::wstring_view(name.data(), len)));
      ++i;
    }
  }

  HKEY key_;
};

class Win32Registry : public IRegistry {
 public:
  std::unique_ptr<IRegistryKey> OpenKey(std::string_view path, RegAccess access) override {
    if (!path.empty() && path.front() == '\\') path.remove_prefix(1);
    const std::wstring p = win32::Widen(path);
    const REGSAM sam = access == RegAccess::ReadWrite ? KEY_READ | KEY_WRITE : KEY_READ;
    HKEY key = nullptr;
    LONG rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, p.c_str(), 0, sam, &key);
    if (rc != ERROR_SUCCESS) return Fail(static_cast<int>(rc)), nullptr;
    return std::make_unique<Win32Key>(key);
  }
};

}  // namespace

std::unique_ptr<IRegistry> OpenLocalMachine() { return std::make_unique<Win32Registry>(); }

}  // namespace qir::platform
