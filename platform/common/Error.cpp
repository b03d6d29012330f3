// This thread's last platform error and the short reasons shown to users.
#include <utility>

#include "common/ErrorRecord.h"

namespace qir::platform {

namespace {
thread_local Error t_last;
}

void RecordError(Error error) { t_last = std::move(error); }

Error LastError() { return t_last; }

std::string Describe(const Error& error) {
  if (!error.advice.empty()) return error.advice;
  switch (error.kind) {
    case ErrorKind::None: return "no error";
    case ErrorKind::NotFound: return "not found";
    case ErrorKind::InUse: return "in use by another program";
    case ErrorKind::AccessDenied: return "access denied";
    case ErrorKind::Gone: return "gone";
    case ErrorKind::TimedOut: return "timed out";
    case ErrorKind::Other: break;
  }
  return error.text.empty() ? "error " + std::to_string(error.code) : error.text;
}

}  // namespace qir::platform
