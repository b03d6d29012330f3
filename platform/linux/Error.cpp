// errno in the platform's error vocabulary, and what to do about a device
// node that refuses us.
#include <cerrno>
#include <cstring>
#include <string>

#include "common/ErrorRecord.h"
#include "linux/Access.h"
#include "qir/platform/Boxes.h"

namespace qir::platform {

namespace {

// strerror_r comes in a GNU form (returns the text) and an XSI one (fills
// the buffer); either way the text ends up here.
[[maybe_unused]] std::string TextOf(const char* text, const char*) { return text; }
[[maybe_unused]] std::string TextOf(int, const char* buffer) { return buffer; }

ErrorKind KindOf(int code) {
  switch (code) {
    case 0: return ErrorKind::None;
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG: return ErrorKind::NotFound;
    case EBUSY:
    case EWOULDBLOCK:  // a lock held elsewhere
    case ETXTBSY: return ErrorKind::InUse;
    case EACCES:
    case EPERM:
    case EROFS: return ErrorKind::AccessDenied;
    case EIO:
    case ENXIO:
    case ENODEV:
    case EPIPE:
    case ESHUTDOWN: return ErrorKind::Gone;
    case ETIMEDOUT:
    case ETIME: return ErrorKind::TimedOut;
    default: return ErrorKind::Other;
  }
}

}  // namespace

Error DeviceOpenError(const std::string& node) {
  const int code = errno;
  Error e = ErrorFromCode(code);
  if ((code == EACCES || code == EPERM) && AttachedBoxSource() == BoxSource::System)
    e.advice = access::AccessAdvice(node);
  return e;
}

Error ErrorFromCode(int code) {
  char buffer[256] = {};
  std::string text =
      code == 0 ? std::string() : TextOf(strerror_r(code, buffer, sizeof buffer), buffer);
  return {KindOf(code), code, std::move(text), {}};
}

Error SystemError() { return ErrorFromCode(errno); }

Error OutOfMemoryError() { return ErrorFromCode(ENOMEM); }

}  // namespace qir::platform
