// qirtool update's progress line and the message after it, with standard
// output and standard error on one console, against a boxsim box.
#include <gtest/gtest.h>

#include <string>

#include "qir/test/Shell.h"
#include "qir/test/TempDir.h"

namespace {

using qir::test::Quote;
using qir::test::Shell;

TEST(UpdateProgress, AFailureMessageStartsOnALineOfItsOwn) {
  qir::test::TempPrefix prefix;
  const std::string box = BOXSIM_PATH;
  const std::string tool = QIRTOOL_PATH;
  const std::string image = prefix / "fw.bin";
  const std::string file = prefix / "fw.qiru";
  ASSERT_EQ(Shell(box + " firmware --version 'QIR-4L 1.21' --size 10000 -o " + Quote(image)).status,
            0);
  ASSERT_EQ(Shell(tool + " pack --version 'QIR-4L 1.21' --image " + Quote(image) +
                  " --record-size 240 -o " + Quote(file))
                .status,
            0);
  std::string entry =
      Shell(box + " attach --instance UPD --port COM5 --drop-ms 300 --fault silent=4").out;
  ASSERT_FALSE(entry.empty());
  entry.pop_back();
  const auto r =
      Shell("timeout 60 " + tool + " update " + Quote(entry) + " " + Quote(file) + " --yes 2>&1");
  Shell(box + " detach --all");
  EXPECT_EQ(r.status, 1);
  // The progress line is rewritten in place with carriage returns; the
  // message follows its line end.
  const std::string message = "Error Updating Device!\n";
  ASSERT_GE(r.out.size(), message.size() + 1) << r.out;
  EXPECT_EQ(r.out.substr(r.out.size() - message.size() - 1), "\n" + message) << r.out;
  EXPECT_NE(r.out.find("bytes)\n"), std::string::npos) << r.out;
}

}  // namespace
