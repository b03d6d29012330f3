// Why a box is out of reach, as the console tells it: a pseudo-terminal plays
// the port, held or not by another descriptor.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "UnitCDC.h"
#include "qir/test/TempDir.h"

namespace {

namespace fs = std::filesystem;

struct ReachCase {
  const char* name;
  bool linkPort;
  bool holdPort;
  const char* expected;
};

class ReachReason : public testing::TestWithParam<ReachCase> {};

TEST_P(ReachReason, SaysWhyOrNothing) {
  const ReachCase& c = GetParam();
  qir::test::TempPrefix prefix;
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string slave = ::ptsname(master);
  fs::create_directories(prefix.Path() / "dosdevices");
  if (c.linkPort) fs::create_symlink(slave, prefix.Path() / "dosdevices" / "com5");
  const int holder = c.holdPort ? ::open(slave.c_str(), O_RDWR | O_NOCTTY) : -1;

  EXPECT_EQ(qir::ReachReason("5&ABC&0&1 [COM5]"), c.expected);

  if (holder >= 0) ::close(holder);
  ::close(master);
}

INSTANTIATE_TEST_SUITE_P(Serial, ReachReason,
                         testing::Values(ReachCase{"Free", true, false, ""},
                                         ReachCase{"HeldElsewhere", true, true,
                                                   "COM5: in use by another program"},
                                         ReachCase{"NoSuchPort", false, false, "COM5: not found"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
