// Why a platform call failed, in one small vocabulary every back-end shares.
// Platform calls keep their bool (or null, or invalid-handle) results; a
// caller that must say why asks LastError() right after the failure.
#pragma once

#include <string>

namespace qir::platform {

enum class ErrorKind { None, NotFound, InUse, AccessDenied, Gone, TimedOut, Other };

struct Error {
  ErrorKind kind = ErrorKind::None;
  int code = 0;      // errno or the Win32 error code
  std::string text;  // the system's own message for `code`
  // A back-end's whole reason for a user, where the short one would not say
  // what to do ("/dev/ttyUSB0: permission denied: add yourself to the
  // 'dialout' group"); usually empty.
  std::string advice;
};

// The error of this thread's last failed platform call. A call that
// succeeds need not clear it: ask only after a failure.
Error LastError();

// The system's current error (errno, GetLastError) mapped now, for callers
// that call the system outside the platform layer (the libusbK binding).
Error SystemError();

// The system's current error for a device node that would not open (a
// tty, a USB device's node), taken right after the failure. When the node
// refused us on Linux's own boxes, its advice says what would let the user
// in: the group to join, a new login after joining, the udev rule.
Error DeviceOpenError(const std::string& node);

// A lack of memory, for callers that caught std::bad_alloc: the system's
// own code and text for it.
Error OutOfMemoryError();

// A short English reason: "not found", "in use by another program",
// "access denied", "gone", "timed out"; for Other the system's text. The
// advice instead, when there is one.
std::string Describe(const Error& error);

}  // namespace qir::platform
