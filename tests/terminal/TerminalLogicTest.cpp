// The terminal's rules without a window: the speed box, the line-break rule
// with its mend, the verdict by line count, and the read loop's bounds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "UnitTerminalLogic.h"
#include "qir/test/VirtualClock.h"

namespace {

using qir::TLogEnd;

TEST(TerminalSpeed, ReadAndHeldWithinBounds) {
  struct Case {
    const char* text;
    int32_t read;         // what Open uses
    const char* clamped;  // what the box shows once left
  };
  const Case cases[] = {
      {"115200", 115200, "115200"},
      {"1200", 1200, "1200"},
      {"abc", 115200, "115200"},
      {"", 115200, "115200"},
      {"100", 100, "300"},
      {"300", 300, "300"},
      {"1000000", 1000000, "921600"},
      {"921600", 921600, "921600"},
      {"-5", -5, "300"},
      {" 9600", 9600, "9600"},
      {"+9600", 9600, "9600"},
      {"9600 ", 115200, "115200"},
      {"96x", 115200, "115200"},
      {"+-5", 115200, "115200"},
      {"+", 115200, "115200"},
      {"99999999999", 115200, "115200"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(qir::SpeedFromText(c.text), c.read);
    EXPECT_EQ(qir::ClampedSpeedText(c.text), c.clamped);
  }
}

TEST(TerminalLineBreaks, OneChunk) {
  struct Case {
    const char* prefix;
    std::string chunk;
    std::string result;
  };
  const Case cases[] = {
      {"", "", ""},
      {"ab", "", "ab"},
      {"", "A\r\n\r\nB", "A\r\nB"},
      {"", "\r\nA", "A"},
      {"", "A\rB\nC", "A\r\nB\r\nC"},
      {"", "A\n\r\n\r\r", "A\r\n"},
      {"x", "\r\nA", "x\r\nA"},
      {"x\r\n", "\nA", "x\r\nA"},
      {"", std::string("\0\xff\r", 3), std::string("\0\xff\r\n", 4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chunk);
    EXPECT_EQ(qir::AppendWithLineBreaks(c.prefix, c.chunk), c.result);
  }
}

TEST(TerminalLineBreaks, TheLogsEndCarriesIntoEachChunk) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    const char* log;
  };
  const Case cases[] = {
      // With an empty prefix for every chunk these ran together.
      {"break starts the next chunk",
       {"L1C1234567890@", "\r\nL2C1234567890@\r\n"},
       "L1C1234567890@\r\nL2C1234567890@\r\n"},
      {"break split over chunks", {"A\r", "\nB"}, "A\r\nB"},
      {"break alone in a chunk", {"A", "\r\n", "\r\n", "B"}, "A\r\nB"},
      {"break at the very start still goes", {"\r\n", "\r\nA"}, "A"},
      {"empty chunk changes nothing", {"A", "", "\nB"}, "A\r\nB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qir::TLineBreaker breaker;
    std::string log;
    for (const std::string& chunk : c.chunks) {
      EXPECT_EQ(qir::LineBreakText(qir::LogEndOf(log), chunk), std::string(breaker.Feed(chunk)));
      log += qir::LineBreakText(qir::LogEndOf(log), chunk);
    }
    EXPECT_EQ(log, c.log);
    EXPECT_EQ(breaker.End(), qir::LogEndOf(log));
  }
}

TEST(TerminalSelfTest, VerdictByLineCount) {
  auto reports = [](int lines) {
    std::string log;
    for (int line = 1; line <= lines; ++line)
      log.append("L").append(std::to_string(line)).append("C1234567890@\r\n");
    return log;
  };
  struct Case {
    int lineCount;
    int reporting;  // lines 1..reporting reported
    bool pass;
  };
  const Case cases[] = {
      {1, 2, true},  {1, 1, false}, {2, 2, true}, {3, 2, false}, {3, 4, true}, {4, 4, true},
      {4, 3, false}, {5, 4, false}, {5, 8, true}, {8, 7, false}, {8, 8, true}, {9, 8, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.lineCount << " lines, " << c.reporting << " reporting");
    EXPECT_EQ(qir::SelfTestPassed(reports(c.reporting), c.lineCount), c.pass);
  }
  EXPECT_EQ(qir::ReportedLines("L2C1234567890@ L5C1234567890@ l1c1234567890@ L3C123@"), 0x12u);
  EXPECT_FALSE(qir::SelfTestPassed("L1C1234567890@L2C123456789@", 2));
}

// Records what the terminal did to its window.
struct TLogHost : qir::TTerminalHost {
  std::string shown;
  std::vector<std::string> messages;
  void ShowMessage(qir::MsgKind, const std::string& text) override { messages.push_back(text); }
  void LogAppended(std::string_view text) override { shown += text; }
  void LogCleared() override { shown.clear(); }
  void SetIndicator(qir::TIndicator, qir::TColour) override {}
  void EnableChannelControls(bool) override {}
};

struct TNoSound : qir::TSoundPlayer {
  bool Play(const std::string&) override { return false; }
  void Stop() override {}
};

// A box that never stops sending: every read fills the buffer at once.
class TEndlessChannel : public qir::TCDC {
 public:
  explicit TEndlessChannel(char fill) : fill_(fill) {}
  size_t sent = 0;
  bool IsOpen() override { return true; }
  bool Open(const std::string&, int32_t, int32_t) override { return true; }
  void Close() override {}
  int32_t Read(uint8_t* buffer, int32_t count) override {
    for (int32_t i = 0; i < count; ++i) buffer[i] = static_cast<uint8_t>(fill_);
    sent += static_cast<size_t>(count);
    return count;
  }
  int32_t Write(const uint8_t*, int32_t count) override { return count; }
  bool Purge() override { return true; }

 private:
  char fill_;
};

TEST(TerminalReading, ATickEndsWhileTheBoxKeepsSending) {
  qir::test::VirtualClock clock;  // stands still: only the byte share ends the tick
  qir::test::ScopedClock useClock(clock);
  TLogHost host;
  TNoSound sound;
  TEndlessChannel* channel = nullptr;
  qir::TTerminal terminal(host, sound, [&](const qir::DeviceEntry&) {
    auto c = std::make_unique<TEndlessChannel>('x');
    channel = c.get();
    return c;
  });
  terminal.DeviceEntry = "A1B2C3";
  terminal.Attach();
  for (int tick = 0; tick < 3; ++tick) terminal.Tick();
  ASSERT_NE(channel, nullptr);
  EXPECT_EQ(channel->sent, 3 * qir::TTerminal::kTickReadBytes);
  // Every byte read is shown and kept.
  EXPECT_EQ(host.shown.size(), channel->sent);
  EXPECT_EQ(terminal.Log(), host.shown);
}

TEST(TerminalReading, ConsoleKeepsOnlyTheLogsEnd) {
  TLogHost host;
  TNoSound sound;
  qir::TTerminal terminal(
      host, sound, [](const qir::DeviceEntry&) { return std::make_unique<TEndlessChannel>('\n'); });
  terminal.KeepLogText = false;
  terminal.DeviceEntry = "A1B2C3";
  terminal.Attach();
  terminal.Tick();
  // Nothing but line breaks at the start of the log: nothing shown, nothing kept.
  EXPECT_EQ(host.shown, "");
  EXPECT_EQ(terminal.Log(), "");
}

}  // namespace
