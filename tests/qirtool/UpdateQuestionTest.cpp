// qirtool update's question when the versions carry terminal controls: the
// box's and the file's are shown with them as \xNN, so neither can clear the
// screen or add lines of its own to the question.
#include <gtest/gtest.h>

#include <string>

#include "qir/test/Shell.h"
#include "qir/test/TempDir.h"

namespace {

using qir::test::Quote;
using qir::test::Shell;

TEST(UpdateQuestion, VersionsShowTheirControlsVisibly) {
  qir::test::TempPrefix prefix;
  const std::string box = BOXSIM_PATH;
  const std::string tool = QIRTOOL_PATH;
  const std::string image = prefix / "fw.bin";
  const std::string file = prefix / "fw.qiru";
  // The file's version forges the end of the question and a Yes.
  const std::string forged = "1.21\r\n\r\nDo you want to continue?\r\n[Yes/No] Yes\r\n";
  ASSERT_EQ(Shell(box + " firmware --version 'QIR-4L 1.21' --size 10000 -o " + Quote(image)).status,
            0);
  ASSERT_EQ(Shell(tool + " pack --version " + Quote(forged) + " --image " + Quote(image) +
                  " --record-size 240 -o " + Quote(file))
                .status,
            0);
  std::string entry = Shell(box + " attach --instance UPQ --port COM5 --drop-ms 300 --version " +
                            Quote("QIR\x1B[2J\x1B]0;owned\x07 1.20"))
                          .out;
  ASSERT_FALSE(entry.empty());
  entry.pop_back();
  // No: the box keeps its firmware.
  const auto r = Shell("printf 'n\\n' | timeout 60 " + tool + " update " + Quote(entry) + " " +
                       Quote(file) + " 2>&1");
  Shell(box + " detach --all");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("Old Version: QIR\\x1B[2J\\x1B]0;owned\\x07 1.20\r\n"
                       "New Version: 1.21\\x0D\\x0A\\x0D\\x0ADo you want to continue?\\x0D\\x0A"
                       "[Yes/No] Yes\\x0D\\x0A\r\n"
                       "\r\n"
                       "Do you want to continue?\n"
                       "[Yes/No] "),
            std::string::npos)
      << r.out;
  for (const char control : {'\x1B', '\x07'})
    EXPECT_EQ(r.out.find(control), std::string::npos) << int{control} << " in " << r.out;
}

}  // namespace
