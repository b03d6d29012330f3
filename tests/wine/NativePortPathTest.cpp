// The path another serial library is given for a port: on Windows the
// device path itself, upper-cased; a missing port shows when it is opened.
#include <gtest/gtest.h>

#include "qir/platform/Serial.h"

namespace qir::test {
namespace {

TEST(NativePortPath, IsTheUpperCasedDevicePath) {
  EXPECT_EQ(platform::NativePortPath("com12"), "\\\\.\\COM12");
  EXPECT_EQ(platform::NativePortPath(""), "");
}

}  // namespace
}  // namespace qir::test
