// qirtool capture's printing of the decoded lines, against a box whose text
// has blank lines.
#include <gtest/gtest.h>

#include <cstdio>

#include "CaptureWatch.h"
#include "ScriptedDebugBox.h"
#include "qir/test/TempDir.h"
#include "qir/test/Wait.h"

namespace {

using namespace qir;

class NoPump : public TDebugHost {
 public:
  void ProcessMessages() override {}
};

// The printed lines without their times ("HH:MM:SS.mmm  ").
std::vector<std::string> PrintedTexts(std::FILE* out) {
  std::rewind(out);
  std::vector<std::string> texts;
  char row[256];
  while (std::fgets(row, sizeof row, out)) {
    std::string s(row);
    EXPECT_GE(s.size(), 15u) << s;
    EXPECT_EQ(s.substr(12, 2), "  ") << s;
    texts.push_back(s.substr(14, s.size() - 15));
  }
  return texts;
}

struct WatchCase {
  const char* name;
  bool stopAtOnce;  // the user stops before the first print: all of it is backlog
};

class CaptureWatch : public ::testing::TestWithParam<WatchCase> {};

TEST_P(CaptureWatch, PrintsEveryLineBlankOnesToo) {
  while (TakeDebugLine()) {
  }
  const test::TextStream text(4 * 512);
  ASSERT_GT(text.lines.size(), 300u);
  test::ScriptedDebugBox box(text.bytes, test::PiecesOf(text.bytes.size(), {4096}));
  TDebugSession session([&](const DeviceEntry&) { return box.Channel(); });
  NoPump host;
  ASSERT_TRUE(session.Open("A1B2C3", host));
  test::TempDir dir;
  ASSERT_TRUE(session.StartCapture(dir / "c.qird", 0, true));
  std::FILE* out = std::tmpfile();
  ASSERT_TRUE(out);
  const tool::TCaptureEnd end = tool::WatchCapture(
      session,
      [&] {
        if (GetParam().stopAtOnce) return !test::WaitFor([&] { return box.AllServed(); });
        return !box.AllServed();
      },
      out);
  EXPECT_EQ(end.error, "");
  EXPECT_EQ(PrintedTexts(out), text.lines);
  std::fclose(out);
  EXPECT_EQ(TakeDebugLine(), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Table, CaptureWatch,
                         ::testing::Values(WatchCase{"StoppedAtOnce", true},
                                           WatchCase{"WatchedToTheEnd", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
