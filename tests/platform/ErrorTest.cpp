// The error vocabulary: each back-end's mapping of its system codes to the
// kinds, and the short reasons users read.
#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

#include "Backend.h"
#include "qir/platform/DynLib.h"
#include "qir/platform/Error.h"
#include "qir/platform/Serial.h"
#include "qir/test/TempDir.h"

namespace qir::test {
namespace {

namespace pf = qir::platform;
using pf::ErrorKind;

struct CodeCase {
  ErrorKind kind;
  PerBackend<int> code;  // errno, Win32 error code (by number: no Win32 header here)
  const char* why;
};

TEST(SystemError, MapsTheSystemsCodesToTheKinds) {
  const CodeCase cases[] = {
      {ErrorKind::NotFound, {ENOENT, 2 /* ERROR_FILE_NOT_FOUND */}, "no such file"},
      {ErrorKind::NotFound, {ENOTDIR, 3 /* ERROR_PATH_NOT_FOUND */}, "no such folder"},
      {ErrorKind::NotFound, {ENOENT, 126 /* ERROR_MOD_NOT_FOUND */}, "no such library"},
      {ErrorKind::InUse, {EBUSY, 32 /* ERROR_SHARING_VIOLATION */}, "busy"},
      {ErrorKind::InUse, {EWOULDBLOCK, 33 /* ERROR_LOCK_VIOLATION */}, "locked"},
      {ErrorKind::AccessDenied, {EACCES, 5 /* ERROR_ACCESS_DENIED */}, "refused"},
      {ErrorKind::AccessDenied, {EPERM, 5}, "not permitted"},
      {ErrorKind::Gone, {EIO, 1167 /* ERROR_DEVICE_NOT_CONNECTED */}, "unplugged"},
      {ErrorKind::Gone, {ENODEV, 22 /* ERROR_BAD_COMMAND */}, "driver lost it"},
      {ErrorKind::TimedOut, {ETIMEDOUT, 121 /* ERROR_SEM_TIMEOUT */}, "timed out"},
      {ErrorKind::Other, {EINVAL, 87 /* ERROR_INVALID_PARAMETER */}, "bad argument"},
      {ErrorKind::None, {0, 0}, "no error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    SetSystemCode(c.code.Here());
    pf::Error e = pf::SystemError();
    EXPECT_EQ(e.kind, c.kind);
    EXPECT_EQ(e.code, c.code.Here());
    // The system's own words come along, except for no error at all.
    EXPECT_EQ(e.text.empty(), c.kind == ErrorKind::None) << e.text;
  }
}

TEST(Describe, GivesShortReasonsAndTheSystemsTextForTheRest) {
  struct Case {
    pf::Error error;
    const char* text;
  };
  const Case cases[] = {
      {{ErrorKind::NotFound, 2, "system words", ""}, "not found"},
      {{ErrorKind::InUse, 32, "system words", ""}, "in use by another program"},
      {{ErrorKind::AccessDenied, 5, "system words", ""}, "access denied"},
      {{ErrorKind::Gone, 5, "system words", ""}, "gone"},
      {{ErrorKind::TimedOut, 121, "system words", ""}, "timed out"},
      {{ErrorKind::Other, 87, "The parameter is incorrect.", ""}, "The parameter is incorrect."},
      {{ErrorKind::Other, 1234, "", ""}, "error 1234"},
      {{ErrorKind::None, 0, "", ""}, "no error"},
      {{ErrorKind::AccessDenied, 13, "Permission denied",
        "/dev/ttyUSB0: permission denied: add yourself to the 'dialout' group"},
       "/dev/ttyUSB0: permission denied: add yourself to the 'dialout' group"},
  };
  for (const auto& c : cases) EXPECT_EQ(pf::Describe(c.error), c.text);
}

TEST(LastError, BelongsToTheThreadThatFailed) {
  TempPrefix prefix;
  EXPECT_EQ(pf::OpenPort("\\\\.\\COM251"), pf::kInvalidPortHandle);
  EXPECT_EQ(pf::LastError().kind, ErrorKind::NotFound);
  std::thread([] {
    EXPECT_EQ(pf::FindSymbol(nullptr, "x"), nullptr);
    EXPECT_EQ(pf::LastError().kind, ErrorKind::Other);
  }).join();
  EXPECT_EQ(pf::LastError().kind, ErrorKind::NotFound);
}

}  // namespace
}  // namespace qir::test
