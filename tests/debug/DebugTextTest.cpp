// The text decoder, the line queue and the preview's reading of a reply.
#include <gtest/gtest.h>

#include "ScriptedDebugBox.h"
#include "UnitDebugLogic.h"
#include "qir/test/DebugReplies.h"

namespace {

using namespace qir;
using qir::test::GroupsOf;
using qir::test::MeasurementSide;
using qir::test::TextReply;
using qir::test::TextSide;

std::vector<std::string> Decode(TDebugTextDecoder& d, const std::vector<uint8_t>& reply) {
  std::vector<std::string> out;
  d.Decode(reply.data(), static_cast<int32_t>(reply.size()),
           [&](std::string&& line, int32_t) { out.push_back(line); });
  return out;
}

struct LineCase {
  const char* name;
  std::string text;
  uint8_t line;
  bool allLines;
  std::vector<std::string> queued;
};

class DecoderLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(DecoderLines, QueuesWhatTheLineRuleLetThrough) {
  const LineCase& c = GetParam();
  TDebugTextDecoder d(c.line, c.allLines);
  EXPECT_EQ(Decode(d, TextReply(c.text)), c.queued);
  EXPECT_EQ(d.LineBuffer, "");
}

INSTANTIATE_TEST_SUITE_P(
    Table, DecoderLines,
    ::testing::Values(
        LineCase{"CallerReportOnItsLine", "L1C1234567890@\n", 0, false, {"L1C1234567890@"}},
        LineCase{"CallerReportOfAnotherLine", "L1C1234567890@\n", 1, false, {}},
        LineCase{"SecondLinesDigit", "L2R ring\n", 1, false, {"L2R ring"}},
        LineCase{"EveryTypeLetter",
                 "L1C\nL1D\nL1F\nL1N\nL1Q\nL1R\nL1X\nL1Y\n",
                 0,
                 false,
                 {"L1C", "L1D", "L1F", "L1N", "L1Q", "L1R", "L1X"}},
        LineCase{"StatusLineOutsideAdmin", "QIR-4 up 3 s\n", 0, false, {}},
        LineCase{"AdminTakesEveryLine", "QIR-4 up 3 s\nL2R\n", 0, true, {"QIR-4 up 3 s", "L2R"}},
        // The rule looks at the line before trimming: a leading blank shifts it.
        LineCase{"RuleBeforeTrimming", " L1C5\n", 0, false, {}},
        LineCase{"TrimmedBothEnds", "L1C5 \r\n", 0, false, {"L1C5"}},
        LineCase{"BlankLineInAdmin", " \t\r\n", 0, true, {""}},
        LineCase{"ShortLineOutsideAdmin", "L1\n", 0, false, {}}),
    [](const auto& info) { return std::string(info.param.name); });

struct Decoded {
  std::vector<std::string> lines;
  std::vector<size_t> ends;  // in the whole stream, just after each line feed's group
};

Decoded DecodeInReplies(const std::vector<uint8_t>& stream, const std::vector<size_t>& replies) {
  TDebugTextDecoder d(0, true);
  Decoded out;
  size_t from = 0;
  for (size_t reply : replies) {
    d.Decode(stream.data() + from, static_cast<int32_t>(reply),
             [&](std::string&& line, int32_t end) {
               EXPECT_GT(end, 0);
               EXPECT_LE(static_cast<size_t>(end), reply);
               out.lines.push_back(line);
               out.ends.push_back(from + static_cast<size_t>(end));
             });
    from += reply;
  }
  return out;
}

struct ReplyCase {
  const char* name;
  std::vector<size_t> pattern;  // reply sizes, repeated over the stream
};

class DecoderWholeGroups : public ::testing::TestWithParam<ReplyCase> {};

// Replies of whole groups: where one ends does not change the text.
TEST_P(DecoderWholeGroups, DecodeAsOneReply) {
  const test::TextStream text(512);
  const Decoded whole = DecodeInReplies(text.bytes, {text.bytes.size()});
  ASSERT_EQ(whole.lines, text.lines);
  const Decoded cut =
      DecodeInReplies(text.bytes, test::PiecesOf(text.bytes.size(), GetParam().pattern));
  EXPECT_EQ(cut.lines, whole.lines);
  EXPECT_EQ(cut.ends, whole.ends);
}

INSTANTIATE_TEST_SUITE_P(Table, DecoderWholeGroups,
                         ::testing::Values(ReplyCase{"OneGroupEach", {8}},
                                           ReplyCase{"Mixed", {1000, 2000, 8, 1088}},
                                           ReplyCase{"HalfAndHalf", {2048}}),
                         [](const auto& info) { return std::string(info.param.name); });

// A reply that is not whole groups gives no text at all, and the next
// reply's groups count from its own first byte.
TEST(DebugDecoder, ReplyOfPartGroupsGivesNothingAndTheNextStartsAfresh) {
  TDebugTextDecoder d(0, true);
  std::vector<std::string> lines;
  const auto sink = [&](std::string&& line, int32_t) { lines.push_back(line); };
  const std::vector<uint8_t> two = GroupsOf({TextSide('A'), TextSide('\n')});
  d.Decode(two.data(), 12, sink);  // a group and a half
  EXPECT_EQ(d.LineBuffer, "");
  d.Decode(two.data(), 16, sink);  // two groups
  EXPECT_EQ(lines, std::vector<std::string>{"A"});
  std::vector<uint8_t> odd = TextReply("B\n");
  odd.insert(odd.end(), {0, 0, 0, 0});
  d.Decode(odd.data(), static_cast<int32_t>(odd.size()), sink);
  const std::vector<uint8_t> next = TextReply("C\n");
  d.Decode(next.data(), static_cast<int32_t>(next.size()), sink);
  EXPECT_EQ(lines, (std::vector<std::string>{"A", "C"}));
}

TEST(DebugDecoder, LineSplitAcrossReplies) {
  TDebugTextDecoder d(0, false);
  EXPECT_TRUE(Decode(d, TextReply("L1C12")).empty());
  EXPECT_EQ(d.LineBuffer, "L1C12");
  EXPECT_EQ(Decode(d, TextReply("34@\nL1")), std::vector<std::string>{"L1C1234@"});
  EXPECT_EQ(d.LineBuffer, "L1");
}

TEST(DebugDecoder, GroupsThatCarryNoCharacter) {
  TDebugTextDecoder d(0, true);
  const std::vector<uint8_t> reply =
      GroupsOf({TextSide(0), TextSide('A'), TextSide(128), TextSide(0xFFF), MeasurementSide('B'),
                0x0000 | 'C', 0xC000 | 'D', static_cast<uint16_t>(0x7000 | 'E')});
  EXPECT_TRUE(Decode(d, reply).empty());
  // Bits 13-12 of a text group are not part of the code: 'E' counts.
  EXPECT_EQ(d.LineBuffer, "AE");
}

TEST(DebugDecoder, EndOffsetIsAfterTheLineFeedsGroup) {
  TDebugTextDecoder d(0, true);
  std::vector<int32_t> ends;
  const auto reply = TextReply("ab\ncd\n");
  d.Decode(reply.data(), static_cast<int32_t>(reply.size()),
           [&](std::string&&, int32_t end) { ends.push_back(end); });
  EXPECT_EQ(ends, (std::vector<int32_t>{24, 48}));
}

TEST(DebugLineQueue, FirstInFirstOutAndEmptyWhenDrained) {
  while (TakeDebugLine()) {
  }
  PushDebugLine("one");
  PushDebugLine("");
  PushDebugLine("three");
  PushDebugLine("");
  EXPECT_EQ(PopDebugLine(), "one");
  EXPECT_EQ(PopDebugLine(), "");
  EXPECT_EQ(TakeDebugLine(), "three");
  // A queued empty line is a line; an empty queue has none.
  EXPECT_EQ(TakeDebugLine(), "");
  EXPECT_EQ(TakeDebugLine(), std::nullopt);
  EXPECT_EQ(PopDebugLine(), "");
}

TEST(DebugPreview, TraceAndAverageOfTheSelectedLine) {
  // Three groups: line 0, line 1, line 0 again when interleaved over two lines.
  std::vector<uint8_t> reply = GroupsOf({MeasurementSide(100)}, 2048 + 5);
  const auto second = GroupsOf({MeasurementSide(9000)}, 2048 - 7);
  const auto third = GroupsOf({MeasurementSide(301)}, 2048 + 1);
  reply.insert(reply.end(), second.begin(), second.end());
  reply.insert(reply.end(), third.begin(), third.end());
  struct Case {
    uint16_t flags;
    uint8_t line;
    size_t points;
    int first;
    std::string average;
  };
  for (const Case& c : {Case{kOptionInterleave, 0, 8, 5, "200"},
                        Case{kOptionInterleave, 1, 4, -7, "9000"}, Case{0, 1, 12, 5, "3133"}}) {
    TDebugSession::TPreview p;
    PreviewOf(reply.data(), static_cast<int32_t>(reply.size()), c.flags, 2, c.line, p);
    EXPECT_EQ(p.trace.size(), c.points) << "flags " << c.flags << " line " << int{c.line};
    EXPECT_EQ(p.trace.front(), c.first);
    EXPECT_EQ(p.average, c.average);
  }
}

TEST(DebugPreview, NoMeasurementGroupNoAverage) {
  TDebugSession::TPreview p;
  auto reply = GroupsOf({TextSide('A'), 0, MeasurementSide(50)});
  reply.resize(reply.size() - 2);  // the measurement group lost a word
  PreviewOf(reply.data(), static_cast<int32_t>(reply.size()), 0, 1, 0, p);
  EXPECT_EQ(p.trace.size(), 11u);
  EXPECT_EQ(p.average, "");
}

}  // namespace
