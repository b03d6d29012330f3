// qirtool update's progress line and the message after it, with standard
// output and standard error on one console, against a boxsim box.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "qir/test/BarePty.h"
#include "qir/test/Child.h"
#include "qir/test/Shell.h"
#include "qir/test/TempDir.h"
#include "qir/test/TerminalScreen.h"
#include "qir/test/Wait.h"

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

// On a terminal the boxes' lines are rewritten in place: once the run ends
// the screen holds one line per box with its end, below the question, then
// the summary; nothing of the progress is left behind.
TEST(UpdateProgress, ManyBoxLinesAreRewrittenInPlaceOnATerminal) {
  qir::test::TempPrefix prefix;
  const std::string box = BOXSIM_PATH;
  const std::string tool = QIRTOOL_PATH;
  const std::string image = prefix / "fw.bin";
  const std::string file = prefix / "fw.qiru";
  ASSERT_EQ(Shell(box + " firmware --version 'QIR-4L 1.21' --size 12000 -o " + Quote(image)).status,
            0);
  ASSERT_EQ(Shell(tool + " pack --version 'QIR-4L 1.21' --image " + Quote(image) +
                  " --record-size 240 -o " + Quote(file))
                .status,
            0);
  ASSERT_EQ(Shell(box + " attach --instance S1 --port COM5 --drop-ms 300").status, 0);
  ASSERT_EQ(Shell(box + " attach --instance S2 --port COM6 --drop-ms 300 --fault silent=4").status,
            0);
  ASSERT_EQ(Shell(box + " attach --usb --instance U1 --drop-ms 300").status, 0);
  // The terminal: a pseudo-terminal's other end, which the test reads.
  qir::test::BarePty terminal(prefix.Path().string(), 99);
  const std::string slave = (prefix.Path() / "dosdevices" / "com99").string();
  qir::test::Child run("exec timeout 60 " + tool + " update --all --yes " + Quote(file) + " >" +
                       Quote(slave));
  const auto summaryRows = [&] {
    const std::string& out = terminal.Received();
    const size_t at = out.find("Summary:");
    return at == std::string::npos ? 0 : std::count(out.begin() + at, out.end(), '\n');
  };
  EXPECT_TRUE(qir::test::WaitFor([&] { return summaryRows() >= 4; }, 60000)) << terminal.Received();
  const int status = run.Wait();
  Shell(box + " detach --all");
  EXPECT_EQ(status, 1) << run.Output();
  const std::string out = terminal.Received();
  EXPECT_NE(out.find("\x1b[3A"), std::string::npos) << "the lines were drawn over";

  qir::test::TerminalScreen screen;
  screen.Apply(out);
  const std::vector<std::string> rows = screen.Rows();
  const auto yes = std::find(rows.begin(), rows.end(), "[Yes/No] Yes");
  ASSERT_NE(yes, rows.end()) << out;
  const std::vector<std::string> after(yes + 1, rows.end());
  ASSERT_EQ(after.size(), 8u) << out;
  EXPECT_EQ(after[0], "S1 [COM5]: updated");
  EXPECT_EQ(after[1], "S2 [COM6]: failed: Error Updating Device!");
  EXPECT_EQ(after[2], "U1       : updated");
  EXPECT_EQ(after[3], "");
  EXPECT_EQ(after[4], "Summary:");
  EXPECT_EQ(after[5].rfind("  S1 [COM5]  ", 0), 0u) << after[5];
  EXPECT_NE(after[6].find("s  failed: Error Updating Device!"), std::string::npos) << after[6];
  EXPECT_EQ(after[7].rfind("  U1         ", 0), 0u) << after[7];
}

}  // namespace
