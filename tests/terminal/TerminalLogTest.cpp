// The terminal's log store: rows as the view shows them, however the text
// arrives and wherever chunks and checkpoints fall, and a log that runs out
// of memory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "UnitTerminalLog.h"

namespace {

using qir::TTerminalLog;

std::vector<std::string> RowTexts(const TTerminalLog& log) {
  std::vector<std::string> rows;
  for (size_t i = 0; i < log.Rows(); ++i) {
    const TTerminalLog::TRow row = log.Row(i);
    rows.push_back(log.Bytes(row.begin, row.end));
  }
  return rows;
}

const std::string kFull(TTerminalLog::kRowLimit, 'x');

TEST(TerminalLogRows, LineBreaksAndTheCut) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {"empty", {}, {""}},
      {"one line", {"abc"}, {"abc"}},
      {"a break ends a row, an empty one follows", {"A\r\n"}, {"A", ""}},
      {"two lines", {"A\r\nB"}, {"A", "B"}},
      {"a break split from its line", {"A", "\r", "\nB"}, {"A", "B"}},
      {"a full row", {kFull}, {kFull}},
      {"a full row and its break", {kFull, "\r\n"}, {kFull, ""}},
      {"a full row, its break split after the CR", {kFull + "\r", "\nz"}, {kFull, "z"}},
      {"one character over", {kFull + "y"}, {kFull, "y"}},
      {"over by a later read", {kFull, "y\r\nz"}, {kFull, "y", "z"}},
      {"two rows and a bit", {kFull + kFull + "ab\r\n"}, {kFull, kFull, "ab", ""}},
      {"bytes above 127 and zeros", {std::string("\x80\0\xff", 3)}, {std::string("\x80\0\xff", 3)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TTerminalLog log;
    std::string all;
    for (const std::string& p : c.pieces) {
      EXPECT_TRUE(log.Append(p));
      all += p;
    }
    EXPECT_EQ(log.Rows(), c.rows.size());
    EXPECT_EQ(RowTexts(log), c.rows);
    EXPECT_EQ(log.Text(), all);
  }
}

// Many short and long lines over several chunks, added in reads of odd
// sizes: every row found through the checkpoints is the row a walk from the
// start finds, and the text comes back whole.
TEST(TerminalLogRows, CheckpointsAndChunksAgreeWithAWalk) {
  std::string text;
  for (int i = 0; text.size() < 3 * TTerminalLog::kChunkSize; ++i)
    text +=
        std::string(static_cast<size_t>(i * 37 % 3000), static_cast<char>('a' + i % 26)) + "\r\n";
  TTerminalLog whole, pieces;
  ASSERT_TRUE(whole.Append(text));
  for (size_t at = 0, n = 1; at < text.size(); at += n, n = n * 7 % 1013 + 1)
    ASSERT_TRUE(pieces.Append(std::string_view(text).substr(at, n)));
  EXPECT_EQ(pieces.Text(), text);
  ASSERT_EQ(pieces.Rows(), whole.Rows());
  ASSERT_GT(whole.Rows(), 4 * TTerminalLog::kCheckpointRows);
  TTerminalLog::TRow walked = whole.RowFrom(0);
  for (size_t i = 0; i < whole.Rows(); ++i, walked = whole.RowFrom(walked.next)) {
    const TTerminalLog::TRow found = pieces.Row(i);
    ASSERT_EQ(found.begin, walked.begin) << "row " << i;
    ASSERT_EQ(found.end, walked.end) << "row " << i;
    ASSERT_LE(found.end - found.begin, TTerminalLog::kRowLimit);
  }
  EXPECT_EQ(walked.begin, text.size());
}

int chunksLeft = 0;
std::unique_ptr<char[]> ScarceChunk() {
  if (chunksLeft == 0) return nullptr;
  --chunksLeft;
  return TTerminalLog::NewChunk();
}

TEST(TerminalLogMemory, ShortOfMemoryKeepsWhatFitAndRecoversOnClear) {
  chunksLeft = 2;
  TTerminalLog log(ScarceChunk);
  const std::string line = "L1C1234567890@\r\n";
  std::string kept;
  while (log.Append(line)) kept += line;
  EXPECT_TRUE(log.OutOfMemory());
  EXPECT_EQ(log.Size(), 2 * TTerminalLog::kChunkSize);
  EXPECT_EQ(log.Text(), (kept + line).substr(0, log.Size()));
  // Once short, nothing more goes in, not even what would fit.
  EXPECT_FALSE(log.Append(""));
  EXPECT_EQ(log.Size(), 2 * TTerminalLog::kChunkSize);

  log.Clear();
  EXPECT_FALSE(log.OutOfMemory());
  EXPECT_LT(log.MemoryUsed(), size_t{1024});
  chunksLeft = 1;
  EXPECT_TRUE(log.Append("after\r\n"));
  EXPECT_EQ(RowTexts(log), (std::vector<std::string>{"after", ""}));
}

}  // namespace
