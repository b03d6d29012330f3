// What the back-ends share for reporting failures. Every back-end defines
// ErrorFromCode; the common part defines the rest.
#pragma once

#include "qir/platform/Error.h"

namespace qir::platform {

// The one mapping of a system error code (errno; GetLastError or a
// registry call's result) to its kind and the system's text. Per back-end.
Error ErrorFromCode(int code);

// The one setter of this thread's last error.
void RecordError(Error error);

// Records the error of `code` and returns false, for `return Fail(...)`.
inline bool Fail(int code) {
  RecordError(ErrorFromCode(code));
  return false;
}

// Records the system's current error and returns false.
inline bool Fail() {
  RecordError(SystemError());
  return false;
}

}  // namespace qir::platform
