// Registry service, HKEY_LOCAL_MACHINE only. Values come back raw with their
// type; the typed reading rules live once in the core's TRegistry. After a
// failed call, LastError() (Error.h) says why: NotFound for a missing key or
// value, AccessDenied for a write refused.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qir::platform {

// Win32 value types.
enum RegType : uint32_t {
  kRegNone = 0,
  kRegSz = 1,
  kRegExpandSz = 2,
  kRegBinary = 3,
  kRegDword = 4,
  kRegDwordBigEndian = 5,
  kRegLink = 6,
  kRegMultiSz = 7,
  kRegQword = 11,
};

struct RegData {
  uint32_t type = kRegNone;
  // For text types: the text in UTF-8 followed by its terminating zero byte
  // (a multi-string keeps the zeros between its strings). Names are UTF-8
  // too.
  std::vector<uint8_t> bytes;
};

enum class RegAccess { Read, ReadWrite };
enum class RegRead { Ok, Missing, Error };

class IRegistryKey {
 public:
  virtual ~IRegistryKey() = default;
  // False on a registry error; `out` then holds what was read before it.
  virtual bool ValueNames(std::vector<std::string>& out) = 0;
  virtual bool SubkeyNames(std::vector<std::string>& out) = 0;
  virtual RegRead ReadValue(std::string_view name, RegData& out) = 0;
  // Needs a key opened with ReadWrite.
  virtual bool WriteBinary(std::string_view name, const uint8_t* data, size_t size) = 0;
};

class IRegistry {
 public:
  virtual ~IRegistry() = default;
  // `path` is below HKEY_LOCAL_MACHINE; a leading backslash is allowed.
  // Never creates a key. Null when the key is missing or access is refused.
  virtual std::unique_ptr<IRegistryKey> OpenKey(std::string_view path, RegAccess access) = 0;
};

// A view of HKEY_LOCAL_MACHINE. On Linux it is a snapshot of the prefix's
// system.reg taken now, so one listing sees one consistent state.
std::unique_ptr<IRegistry> OpenLocalMachine();

}  // namespace qir::platform
