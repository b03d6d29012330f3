// qirtool capture's printing of the decoded lines, against a box whose text
// has blank lines, and of lines with control characters.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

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

// The box's text reaches the console with its control characters shown as
// \xNN: an escape sequence in a decoded line is printed, not obeyed.
TEST(CaptureWatchText, ControlCharactersArePrintedVisibly) {
  while (TakeDebugLine()) {
  }
  PushDebugLine("L1C\x1B[2J\x1B]0;owned\x07");
  PushDebugLine("L1R \\ ok");
  std::FILE* out = std::tmpfile();
  ASSERT_TRUE(out);
  tool::PrintDebugLines(out);
  EXPECT_EQ(PrintedTexts(out),
            (std::vector<std::string>{"L1C\\x1B[2J\\x1B]0;owned\\x07", "L1R \\\\ ok"}));
  std::fclose(out);
}

using Clock = std::chrono::system_clock;

Clock::time_point At(int64_t ms) { return Clock::time_point(std::chrono::milliseconds(ms)); }

constexpr int64_t kDay = 86400000;
constexpr int64_t k2026 = 20454 * kDay;  // 2026-01-01 00:00 UTC

TEST(LocalClock, FormatsTheTimeOfDayOnEitherSideOfMidnight) {
  struct Case {
    int64_t utcMs;
    int64_t offset;
    const char* text;
  } cases[] = {
      {k2026, 0, "00:00:00.000"},
      {k2026 - 1, 0, "23:59:59.999"},
      {k2026 - 1, 12600, "03:29:59.999"},                // Tehran: already the next day
      {k2026 + 3 * 3600000, -5 * 3600, "22:00:00.000"},  // New York: still the day before
      {k2026 + 45296789, 0, "12:34:56.789"},
      {-1, 0, "23:59:59.999"},  // before 1970
  };
  for (const Case& c : cases) EXPECT_EQ(tool::ClockText(At(c.utcMs), c.offset), c.text) << c.utcMs;
}

TEST(LocalClock, AsksForTheOffsetOnceAMinuteAndFollowsItsChange) {
  // Daylight saving begins at 02:00 local (07:00 UTC): one hour ahead from then on.
  const std::time_t change = k2026 / 1000 + 7 * 3600;
  std::vector<std::time_t> asked;
  tool::TLocalClock clock([&](std::time_t t) -> int64_t {
    asked.push_back(t);
    return t < change ? -5 * 3600 : -4 * 3600;
  });
  std::vector<std::string> texts;
  for (int64_t ms = -1500; ms < 60000; ms += 250)
    texts.push_back(clock.Text(At(change * 1000 + ms)));
  EXPECT_EQ(texts.front(), "01:59:58.500");
  EXPECT_EQ(texts[5], "01:59:59.750");
  EXPECT_EQ(texts[6], "03:00:00.000");
  EXPECT_EQ(texts.back(), "03:00:59.750");
  EXPECT_EQ(asked, (std::vector<std::time_t>{change - 60, change}));
}

// The C library's own local time, byte for byte, in a zone with daylight
// saving (a rule the library reads without a zone file).
TEST(LocalClock, AgreesWithTheLibrarysLocalTime) {
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  ::setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
  ::tzset();
  const int64_t marchChange = k2026 + 66 * kDay + 7 * 3600000;  // 2026-03-08 07:00 UTC
  for (int64_t ms : {k2026 + 123, marchChange - 1, marchChange, k2026 + 180 * kDay + 456,
                     k2026 + 200 * kDay + 23 * 3600000 + 59 * 60000 + 999}) {
    const std::time_t t = static_cast<std::time_t>(ms / 1000);
    char want[16];
    std::strftime(want, sizeof want, "%H:%M:%S", std::localtime(&t));
    char millis[8];
    std::snprintf(millis, sizeof millis, ".%03d", static_cast<int>(ms % 1000));
    EXPECT_EQ(tool::TLocalClock().Text(At(ms)), std::string(want) + millis) << ms;
  }
  if (old) ::setenv("TZ", saved.c_str(), 1);
  else ::unsetenv("TZ");
  ::tzset();
}

}  // namespace
