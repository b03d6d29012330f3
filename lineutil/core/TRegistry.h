// The registry class the units use, in the manner of the VCL's TRegistry:
// HKEY_LOCAL_MACHINE as root, one current key, typed reads that raise
// ERegistryException. The typed rules live here once, over whichever
// platform back-end is built.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "Types.h"
#include "qir/platform/Registry.h"

namespace qir {

class ERegistryException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TRegistry {
 public:
  // A view of HKEY_LOCAL_MACHINE taken now (platform::OpenLocalMachine).
  TRegistry();
  explicit TRegistry(std::unique_ptr<platform::IRegistry> registry);
  ~TRegistry();
  TRegistry(const TRegistry&) = delete;
  TRegistry& operator=(const TRegistry&) = delete;

  // A path starting with "\" is absolute, any other is relative to the
  // current key (or to the root when none is open). Both close the current
  // key first and never create one; false when the key is missing or the
  // access is refused.
  bool OpenKeyReadOnly(const std::string& path);
  bool OpenKey(const std::string& path);  // read and write
  void CloseKey();
  bool HasCurrentKey() const { return key_ != nullptr; }
  const std::string& CurrentPath() const { return path_; }

  // Replace the list's lines with the current key's value or subkey names,
  // in stored order; empty without a current key.
  void GetValueNames(TStrings& list);
  void GetKeyNames(TStrings& list);
  bool ValueExists(const std::string& name);

  // REG_SZ or REG_EXPAND_SZ: the text up to its first zero. A missing or
  // empty value: empty text. Any other type: ERegistryException.
  std::string ReadString(const std::string& name);
  // A value of binary or any other type but text and 32-bit number, of at
  // most `size` bytes, is copied into buffer and its length returned; a
  // missing value gives 0. Text, a 32-bit number or a longer value:
  // ERegistryException "Invalid data type for '<name>'".
  int32_t ReadBinaryData(const std::string& name, void* buffer, int32_t size);
  // Raises ERegistryException when the value cannot be written.
  void WriteBinaryData(const std::string& name, const void* buffer, int32_t size);

 private:
  [[noreturn]] static void Raise(const char* format, const std::string& name);
  bool Open(const std::string& path, platform::RegAccess access);
  platform::RegRead Read(const std::string& name, platform::RegData& data);

  std::unique_ptr<platform::IRegistry> registry_;
  std::unique_ptr<platform::IRegistryKey> key_;
  std::string path_;
};

}  // namespace qir
