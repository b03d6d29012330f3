// The support report's view of a Windows machine.
#include "qir/platform/Support.h"

#include "Win32Api.h"
#include "common/ErrorRecord.h"
#include "qir/platform/Paths.h"
#include "win32/Wide.h"

namespace qir::platform {

namespace {

// RTL_OSVERSIONINFOW as ntdll's RtlGetVersion fills it; GetVersionEx would
// report the version the manifest names rather than the system's.
struct OsVersion {
  ULONG size;
  ULONG major;
  ULONG minor;
  ULONG build;
  ULONG platform;
  WCHAR servicePack[128];
};
using RtlGetVersionFn = LONG(WINAPI*)(OsVersion*);
using WineVersionFn = const char*(__cdecl*)();

template <typename F>
F NtdllEntry(const char* name) {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(ntdll, name)))
               : nullptr;
}

NodeAccess Opened(const std::string& path, DWORD access, DWORD share, DWORD flags,
                  std::string driver) {
  NodeAccess a{path, std::move(driver), false, {}};
  HANDLE h = CreateFileW(win32::Widen(path).c_str(), access, share, nullptr, OPEN_EXISTING, flags,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const Error e = ErrorFromCode(static_cast<int>(GetLastError()));
    a.why = e.kind == ErrorKind::AccessDenied
                ? "in use by another program, or this user may not open it"
                : Describe(e);
    return a;
  }
  CloseHandle(h);
  a.canOpen = true;
  return a;
}

}  // namespace

std::string SystemDescription() {
  std::string text = "Windows";
  OsVersion v{};
  v.size = sizeof v;
  if (auto get = NtdllEntry<RtlGetVersionFn>("RtlGetVersion"); get && get(&v) == 0)
    text += " " + std::to_string(v.major) + "." + std::to_string(v.minor) + "." +
            std::to_string(v.build);
  if (auto wine = NtdllEntry<WineVersionFn>("wine_get_version"))
    text += std::string(", Wine ") + wine();
  return text;
}

std::vector<SupportFact> BoxDiscoveryFacts() {
  return {{"boxes from",
           "the registry (SERIALCOMM and the USB enumeration key) and libusbK's "
           "device list"},
          {"library folders", ExecutableDir() + " and the system folder (never the current one)"}};
}

NodeAccess SerialPortAccess(const std::string& portName) {
  // Without sharing, as the channel opens it: refused while another holds it.
  return Opened("\\\\.\\" + portName, GENERIC_READ | GENERIC_WRITE, 0, 0, {});
}

NodeAccess UsbDeviceAccess(const std::string& devicePath, const std::string& service) {
  // No access asked: the device's attributes only, no pipe.
  return Opened(devicePath, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_FLAG_BACKUP_SEMANTICS,
                service);
}

}  // namespace qir::platform
