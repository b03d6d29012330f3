// Reading debug files back: how each kind of file ends, the analysis, the
// CSV rows and the WAV file.
#include <gtest/gtest.h>

#include "Export.h"
#include "UnitDebugFile.h"
#include "UnitDeflate.h"
#include "qir/test/DebugReplies.h"
#include "qir/test/DeflatedFile.h"
#include "qir/test/Fixtures.h"
#include "qir/test/TempDir.h"

namespace {

using namespace qir;
using qir::test::GroupsOf;

using qir::test::Deflated;

// A file of two lines, interleaved: line 0 sample +3, line 1 sample -2.
std::vector<uint8_t> Content() {
  // The header's last byte counts lines from 0, so 1 selects the second line.
  std::vector<uint8_t> c =
      DebugFileHeader(std::string("BOX7\0", 5), kOptionInterleave | kOptionBit0, 2, 1);
  for (int round = 0; round < 3; ++round) {
    // Samples are stored with 2048 added, so the word's 2051 reads back as +3.
    const auto a = GroupsOf({test::TextSide("L2R\n"[round])}, 2048 + 3);
    const auto b =
        GroupsOf({test::MeasurementSide(static_cast<unsigned>(100 * (round + 1)))}, 2048 - 2);
    c.insert(c.end(), a.begin(), a.end());
    c.insert(c.end(), b.begin(), b.end());
  }
  const auto last = GroupsOf({test::TextSide('\n')}, 2048 + 3);
  c.insert(c.end(), last.begin(), last.end());
  return c;
}

struct EndCase {
  const char* name;
  // A function, so each file is built when its own test runs and not when the table is registered.
  std::function<std::vector<uint8_t>()> file;
  TFileEnd end;
  bool header;
  const char* says;  // part of the message
};

class FileEnds : public ::testing::TestWithParam<EndCase> {};

TEST_P(FileEnds, EachEndIsNamed) {
  const EndCase& c = GetParam();
  const std::vector<uint8_t> file = c.file();
  TDebugAnalysis a;
  const TReadResult r = ReadDebugBytes(file.data(), file.size(), a);
  EXPECT_EQ(r.end, c.end);
  EXPECT_EQ(a.haveHeader, c.header);
  // An empty text is found in any message, so rows with "" do not check the wording.
  EXPECT_NE(r.message.find(c.says), std::string::npos) << r.message;
}

// The last row is the highest header that fits the one-byte fields: 255 lines with the last one,
// counted from 0 as 254, selected.
INSTANTIATE_TEST_SUITE_P(
    Table, FileEnds,
    ::testing::Values(
        EndCase{"Complete", [] { return Deflated(Content()); }, TFileEnd::Complete, true, ""},
        EndCase{"HeaderOnly",
                [] { return Deflated(DebugFileHeader(std::string("X\0", 2), 0, 1, 0)); },
                TFileEnd::Complete, true, ""},
        EndCase{"KilledCapture",
                [] {
                  std::vector<uint8_t> c = Content();
                  // The padding gives the stream some length, so that the cut falls far behind the
                  // header.
                  c.resize(200000, 0x11);
                  std::vector<uint8_t> z = Deflated(c);
                  // Without its last 10 bytes the stream never finishes, yet what comes before can
                  // still be read, header included.
                  z.resize(z.size() - 10);
                  return z;
                },
                TFileEnd::NoFinalBlock, true, "last whole block"},
        EndCase{"Garbage", [] { return std::vector<uint8_t>(100, 0xFF); }, TFileEnd::Damaged, false,
                "damaged at byte"},
        EndCase{"Empty", [] { return std::vector<uint8_t>{}; }, TFileEnd::NoHeader, false,
                "header"},
        EndCase{"NoNameEnds", [] { return Deflated(std::vector<uint8_t>(5000, 'A')); },
                TFileEnd::Damaged, false, "no device name"},
        EndCase{"CutInTheHeader",
                [] {
                  // The name ends properly, but only one of the four bytes after it is there. The
                  // deflate stream itself is whole, so the end must be judged by the content.
                  return Deflated(std::vector<uint8_t>{'A', 'B', 0, 1});
                },
                TFileEnd::NoHeader, false, "header"},
        // Headers no capture writes: the radio group offers lines 1 to the
        // line count, interleaved or not, and a box without lines none.
        EndCase{"NoLines", [] { return Deflated(DebugFileHeader(std::string("X\0", 2), 0, 0, 0)); },
                TFileEnd::Damaged, false, "The file's header is damaged: it gives 0 lines"},
        EndCase{"SelectedLineNoneOfTheLines",
                [] {
                  auto c = DebugFileHeader(std::string("X\0", 2), 0, 2, 9);
                  // Ten groups of data follow, to show that they do not make the header
                  // acceptable.
                  c.resize(c.size() + 80, 0x08);
                  return Deflated(c);
                },
                TFileEnd::Damaged, false, "its selected line 10 is not one of its 2 lines"},
        EndCase{"InterleavedSelectedLinePastTheLines",
                [] {
                  // With 4 lines the highest valid value is 3, so this is the first one past the
                  // end.
                  return Deflated(DebugFileHeader(std::string("X\0", 2), kOptionInterleave, 4, 4));
                },
                TFileEnd::Damaged, false, "its selected line 5 is not one of its 4 lines"},
        EndCase{"LastLineSelected",
                [] { return Deflated(DebugFileHeader(std::string("X\0", 2), 0, 255, 254)); },
                TFileEnd::Complete, true, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DebugAnalysis, HeaderLinesStatisticsAndRows) {
  const std::vector<uint8_t> file = Deflated(Content());
  TDebugAnalysis a;
  std::vector<TGroupRow> rows;
  std::vector<std::pair<unsigned, int>> samples;
  // The callbacks are set before the read, as rows and samples are handed over while it goes on.
  a.onGroup = [&](const TGroupRow& r) { rows.push_back(r); };
  a.onSample = [&](unsigned line, int s) { samples.emplace_back(line, s); };
  ASSERT_EQ(ReadDebugBytes(file.data(), file.size(), a).end, TFileEnd::Complete);
  EXPECT_EQ(a.header.deviceName, "BOX7");
  EXPECT_EQ(a.header.optionFlags, kOptionInterleave | kOptionBit0);
  EXPECT_EQ(a.header.lineCount, 2);
  EXPECT_EQ(a.header.line, 1);
  // Three rounds of two groups and the line feed's own group.
  EXPECT_EQ(a.groups, 7u);
  ASSERT_EQ(a.lines.size(), 1u);
  EXPECT_EQ(a.lines[0].text, "L2R");
  // Words are counted over both lines from the end of the header: 7 groups of 4 words end at 28.
  // The line feed ends the text but is not part of it.
  EXPECT_EQ(a.lines[0].endWord, 28u);
  ASSERT_EQ(a.stats.size(), 2u);
  EXPECT_EQ(a.stats[0].samples, 16u);
  EXPECT_EQ(a.stats[0].min, 3);
  EXPECT_EQ(a.stats[1].max, -2);
  EXPECT_EQ(a.stats[1].measurements, 3u);
  // (100 + 200 + 300) / 3.
  EXPECT_EQ(a.stats[1].measurementSum / a.stats[1].measurements, 200u);
  ASSERT_EQ(rows.size(), 7u);
  EXPECT_EQ(rows[1].wordOffset, 4u);
  EXPECT_EQ(rows[1].line, 1u);
  EXPECT_EQ(rows[1].kind, TGroupKind::Measurement);
  EXPECT_EQ(rows[1].value, 100u);
  EXPECT_EQ(rows[0].kind, TGroupKind::Text);
  EXPECT_EQ(rows[0].value, unsigned{'L'});
  // Every word carries a sample besides its share of the text or measurement: 7 * 4.
  EXPECT_EQ(samples.size(), 28u);
}

// Groups cut across the pieces inflate hands out are put back together.
TEST(DebugAnalysis, GroupsAcrossPieces) {
  std::vector<uint8_t> content = DebugFileHeader(std::string("B\0", 2), 0, 1, 0);
  // The header takes 6 bytes, so the 8-byte groups start off any multiple of 8 and a piece of even
  // size is bound to cut one. The content runs to about 160 KB.
  for (int i = 0; i < 20000; ++i) {
    const auto g = GroupsOf({test::MeasurementSide(static_cast<unsigned>(i % 1000))},
                            static_cast<uint16_t>(i % 4096));
    content.insert(content.end(), g.begin(), g.end());
  }
  const std::vector<uint8_t> file = Deflated(content);
  TDebugAnalysis a;
  ASSERT_EQ(ReadDebugBytes(file.data(), file.size(), a).end, TFileEnd::Complete);
  // A group lost or counted twice at a cut would change this number.
  EXPECT_EQ(a.groups, 20000u);
  EXPECT_EQ(a.stats[0].measurements, 20000u);
}

TEST(WavExport, SixteenBitMonoOfItsLineWithItsSizes) {
  test::TempDir dir;
  auto w = ExportFormatNamed("WAV")->create(dir / "a.wav", {2, 8000});
  ASSERT_TRUE(w);
  for (int s : {0, 1, -2048, 2047}) w->Sample(2, s), w->Sample(1, 99);
  ASSERT_TRUE(w->Close());
  const std::string f = test::ReadFile(dir / "a.wav");
  // A 44-byte header and four samples of two bytes.
  ASSERT_EQ(f.size(), 44u + 8);
  EXPECT_EQ(f.substr(0, 4), "RIFF");
  EXPECT_EQ(f.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(static_cast<uint8_t>(f[40]), 8);  // data size
  // Bytes 24 and 25 hold the low half of the sample rate, low byte first. The casts keep a signed
  // char from spoiling the sum.
  EXPECT_EQ(static_cast<uint8_t>(f[24]) | static_cast<uint8_t>(f[25]) << 8, 8000);
  // Samples are multiplied by 16 to fill 16 bits: 1 becomes 16 (10 00), -2048 becomes -32768 (00
  // 80) and 2047 becomes 32752 (F0 7F).
  EXPECT_EQ(f.substr(44), std::string("\x00\x00\x10\x00\x00\x80\xF0\x7F", 8));
}

}  // namespace
