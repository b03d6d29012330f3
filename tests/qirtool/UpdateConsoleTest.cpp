// The lines a run over several boxes shows, in process: standard output
// caught in a file while the console writes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "UpdateConsole.h"
#include "qir/test/TempDir.h"
#include "qir/test/TerminalScreen.h"

namespace {

using qir::TBoxState;

// Standard output into a file for the life of the object.
class CaughtStdout {
 public:
  explicit CaughtStdout(std::string path) : path_(std::move(path)) {
    std::fflush(stdout);
    saved_ = ::dup(1);
    std::FILE* f = std::fopen(path_.c_str(), "w");
    ::dup2(::fileno(f), 1);
    std::fclose(f);
  }
  ~CaughtStdout() { Restore(); }
  std::string Text() {
    Restore();
    std::ifstream in(path_);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  void Restore() {
    if (saved_ < 0) return;
    std::fflush(stdout);
    ::dup2(saved_, 1);
    ::close(saved_);
    saved_ = -1;
  }
  std::string path_;
  int saved_ = -1;
};

qir::TBoxOutcome Outcome(const std::string& entry, TBoxState state) {
  qir::TBoxOutcome o;
  o.entry = entry;
  o.state = state;
  if (state == TBoxState::Failed) o.result = "Error Updating Device!";
  if (state == TBoxState::Updated) o.result = "OK";
  return o;
}

// A station's boxes start on threads of their own: a later box's first
// event may come before an earlier one's, and each line keeps its own
// box's entry.
TEST(UpdateConsole, BoxesThatAppearOutOfOrderKeepTheirOwnLines) {
  for (const bool terminal : {false, true}) {
    SCOPED_TRACE(terminal);
    qir::test::TempDir dir;
    CaughtStdout caught((dir.Path() / "out.txt").string());
    qir::tool::TManyConsole console({}, terminal);
    console.Event(2, Outcome("THIRD [COM7]", TBoxState::Entering));
    console.Event(0, Outcome("FIRST [COM5]", TBoxState::Entering));
    console.Event(1, Outcome("U2", TBoxState::Entering));
    console.Event(2, Outcome("THIRD [COM7]", TBoxState::Failed));
    console.Event(1, Outcome("U2", TBoxState::Updated));
    const std::string out = caught.Text();
    if (!terminal) {
      EXPECT_EQ(out,
                "THIRD [COM7]: entering update mode\n"
                "FIRST [COM5]: entering update mode\n"
                "U2: entering update mode\n"
                "THIRD [COM7]: failed: Error Updating Device!\n"
                "U2: updated\n");
      continue;
    }
    qir::test::TerminalScreen screen;
    screen.Apply(out);
    EXPECT_EQ(screen.Rows(), (std::vector<std::string>{
                                 "FIRST [COM5]: entering update mode",
                                 "U2          : updated",
                                 "THIRD [COM7]: failed: Error Updating Device!",
                             }))
        << out;
  }
}

// On a terminal the ended lines at the top are left as drawn: only the
// lines from the oldest running box on are drawn again.
TEST(UpdateConsole, EndedLinesAtTheTopAreNotDrawnAgain) {
  qir::test::TempDir dir;
  CaughtStdout caught((dir.Path() / "out.txt").string());
  qir::tool::TManyConsole console({"A1", "B2", "C3"}, true);
  console.Event(0, Outcome("A1", TBoxState::Entering));
  console.Event(1, Outcome("B2", TBoxState::Entering));
  console.Event(2, Outcome("C3", TBoxState::Entering));
  console.Event(0, Outcome("A1", TBoxState::Failed));
  console.Event(2, Outcome("C3", TBoxState::Updated));
  console.Event(1, Outcome("B2", TBoxState::Updated));
  console.Event(1, Outcome("B2", TBoxState::Updated));
  const std::string out = caught.Text();
  const size_t ended = out.find("A1: failed");
  ASSERT_NE(ended, std::string::npos) << out;
  EXPECT_EQ(out.find("A1: ", ended + 1), std::string::npos) << out;
  // Once every line has ended, none is drawn again.
  const size_t last = out.find("B2: updated");
  ASSERT_NE(last, std::string::npos) << out;
  EXPECT_EQ(out.find("B2: ", last + 1), std::string::npos) << out;
  qir::test::TerminalScreen screen;
  screen.Apply(out);
  EXPECT_EQ(screen.Rows(), (std::vector<std::string>{"A1: failed: Error Updating Device!",
                                                     "B2: updated", "C3: updated"}))
      << out;
}

// An updated box that the wait did not see back says why, on its line and
// in the summary, in the wait's own words.
TEST(UpdateConsole, AnUpdatedBoxNotBackSaysWhy) {
  qir::test::TempDir dir;
  CaughtStdout caught((dir.Path() / "out.txt").string());
  qir::tool::TManyConsole console({"S1 [COM5]", "U1"}, false);
  qir::TBoxOutcome gone = Outcome("S1 [COM5]", TBoxState::Updated);
  gone.restart = "not back";
  qir::TBoxOutcome back = Outcome("U1", TBoxState::Updated);
  back.restart = "back";
  back.back = true;
  console.Event(0, gone);
  console.Event(1, back);
  console.Summary({gone, back});
  const std::string out = caught.Text();
  EXPECT_NE(out.find("S1 [COM5]: updated (not back in the device list 15 s after the update)\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("U1: updated\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  S1 [COM5]      0.0 s  updated (not back in the device list 15 s after "
                     "the update)\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("  U1             0.0 s  updated\n"), std::string::npos) << out;
}

}  // namespace
