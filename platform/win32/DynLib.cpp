#include "qir/platform/DynLib.h"

#include <cctype>

#include "Win32Api.h"
#include "common/ErrorRecord.h"
#include "win32/Wide.h"

namespace qir::platform {

namespace {

// The application folder and the system folder only: neither the current
// directory nor PATH may supply a library.
constexpr DWORD kSearchFlags = LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// "C:\x.dll" or "\\server\share\x.dll"; "C:x.dll" and "\x.dll" depend on the
// current drive and directory and so do not count.
bool IsAbsolute(const std::string& path) {
  if (path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
      IsSeparator(path[2]))
    return true;
  return path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1]);
}

bool HasDirectory(const std::string& name) {
  return name.find_first_of("\\/:") != std::string::npos;
}

LibHandle Load(const std::string& path) {
  HMODULE lib = LoadLibraryExW(win32::Widen(path).c_str(), nullptr, kSearchFlags);
  if (!lib) Fail();
  return reinterpret_cast<LibHandle>(lib);
}

}  // namespace

LibHandle LoadLib(const std::string& dllName) {
  if (dllName.empty() || (HasDirectory(dllName) && !IsAbsolute(dllName)))
    return Fail(ERROR_INVALID_PARAMETER), nullptr;
  return Load(dllName);
}

LibHandle LoadLibFromPath(const std::string& path) {
  if (!IsAbsolute(path)) return Fail(ERROR_INVALID_PARAMETER), nullptr;
  return Load(path);
}

void* FindSymbol(LibHandle lib, const char* name) {
  if (!lib || !name) return Fail(ERROR_INVALID_PARAMETER), nullptr;
  auto symbol = reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(lib), name));
  if (!symbol) Fail();
  return symbol;
}

void FreeLib(LibHandle lib) {
  if (lib) FreeLibrary(static_cast<HMODULE>(lib));
}

std::string LibPath(LibHandle lib) {
  if (!lib) return {};
  std::wstring buf(32768, L'\0');
  const DWORD n =
      GetModuleFileNameW(static_cast<HMODULE>(lib), buf.data(), static_cast<DWORD>(buf.size()));
  if (n == 0 || n >= buf.size()) return {};
  buf.resize(n);
  return win32::Narrow(buf);
}

}  // namespace qir::platform
