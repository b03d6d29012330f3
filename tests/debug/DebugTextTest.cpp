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

Decoded DecodeInPieces(const std::vector<uint8_t>& stream, const std::vector<size_t>& pieces) {
  TDebugTextDecoder d(0, true);
  Decoded out;
  size_t from = 0;
  for (size_t piece : pieces) {
    d.Decode(stream.data() + from, static_cast<int32_t>(piece),
             [&](std::string&& line, int32_t end) {
               EXPECT_GT(end, 0);
               EXPECT_LE(static_cast<size_t>(end), piece);
               out.lines.push_back(line);
               out.ends.push_back(from + static_cast<size_t>(end));
             });
    from += piece;
  }
  return out;
}

struct SplitCase {
  const char* name;
  std::vector<size_t> pattern;  // repeated over the reply
};

class DecoderSplits : public ::testing::TestWithParam<SplitCase> {};

// A serial read ends where it likes; the text must not depend on where.
TEST_P(DecoderSplits, DecodeTheLinesOfTheWholeReply) {
  const test::TextStream text(512);
  const std::vector<uint8_t>& reply = text.bytes;
  ASSERT_EQ(reply.size(), 4096u);
  const Decoded whole = DecodeInPieces(reply, {reply.size()});
  ASSERT_EQ(whole.lines, text.lines);
  const Decoded split = DecodeInPieces(reply, test::PiecesOf(reply.size(), GetParam().pattern));
  EXPECT_EQ(split.lines, whole.lines);
  EXPECT_EQ(split.ends, whole.ends);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DecoderSplits,
    ::testing::Values(SplitCase{"LastByteLate", {4095, 1}}, SplitCase{"FirstByteEarly", {1, 4095}},
                      SplitCase{"ThreeThenFive", {3, 5}}, SplitCase{"MiddleOfEveryGroup", {4, 8}},
                      SplitCase{"SingleBytes", {1}}, SplitCase{"ThirteenBytes", {13}},
                      SplitCase{"SeveralPieces", {1000, 7, 2000, 1, 1088}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DebugDecoder, UnfinishedGroupWaitsForItsRest) {
  TDebugTextDecoder d(0, true);
  std::vector<uint8_t> reply = GroupsOf({TextSide('A'), TextSide('\n')});
  std::vector<int32_t> ends;
  const auto sink = [&](std::string&&, int32_t end) { ends.push_back(end); };
  d.Decode(reply.data(), 12, sink);
  EXPECT_EQ(d.LineBuffer, "A");
  EXPECT_TRUE(ends.empty());
  d.Decode(reply.data() + 12, 4, sink);
  EXPECT_EQ(ends, std::vector<int32_t>{4});
  EXPECT_EQ(d.LineBuffer, "");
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
