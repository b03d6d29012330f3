// Win32 error codes in the platform's error vocabulary.
#include <string>

#include "Win32Api.h"
#include "common/ErrorRecord.h"
#include "win32/Wide.h"

namespace qir::platform {

namespace {

// "A device which does not exist was specified."; not in every SDK's headers.
constexpr DWORD kNoSuchDevice = 433;

ErrorKind KindOf(DWORD code) {
  switch (code) {
    case ERROR_SUCCESS: return ErrorKind::None;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_MOD_NOT_FOUND:
    case ERROR_PROC_NOT_FOUND: return ErrorKind::NotFound;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_BUSY: return ErrorKind::InUse;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT: return ErrorKind::AccessDenied;
    case ERROR_BAD_COMMAND:  // what USB-serial drivers answer once unplugged
    case ERROR_GEN_FAILURE:
    case ERROR_DEV_NOT_EXIST:
    case kNoSuchDevice:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEVICE_REMOVED: return ErrorKind::Gone;
    case ERROR_SEM_TIMEOUT:
    case WAIT_TIMEOUT:
    case ERROR_TIMEOUT: return ErrorKind::TimedOut;
    default: return ErrorKind::Other;
  }
}

// FormatMessage's text without its closing line break; in the system's
// language, so wide.
std::string TextOf(DWORD code) {
  wchar_t buffer[512] = {};
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           code, 0, buffer, sizeof buffer / sizeof buffer[0], nullptr);
  std::string text = win32::Narrow(std::wstring_view(buffer, n));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  return text;
}

}  // namespace

Error ErrorFromCode(int code) {
  const auto c = static_cast<DWORD>(code);
  return {KindOf(c), code, c == ERROR_SUCCESS ? std::string() : TextOf(c), {}};
}

Error SystemError() { return ErrorFromCode(static_cast<int>(GetLastError())); }

Error OutOfMemoryError() { return ErrorFromCode(ERROR_NOT_ENOUGH_MEMORY); }

Error DeviceOpenError(const std::string&) { return SystemError(); }

}  // namespace qir::platform
