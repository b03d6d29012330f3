#include "qir/platform/Paths.h"

#include <string>
#include <vector>

#include "Win32Api.h"
#include "win32/Wide.h"

namespace qir::platform {

std::string ExecutableDir() {
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return ".";
    // A full buffer means the path was cut short.
    if (n < buf.size()) {
      std::string path = win32::Narrow(std::wstring_view(buf.data(), n));
      auto sep = path.find_last_of("\\/");
      return sep == std::string::npos ? "." : path.substr(0, sep);
    }
    buf.resize(buf.size() * 2);
  }
}

std::string QirPrefix() { return {}; }

}  // namespace qir::platform
