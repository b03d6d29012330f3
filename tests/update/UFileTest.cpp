#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "UFileBuilder.h"
#include "UnitUFile.h"
#include "UnitUFileWriter.h"
#include "qir/test/TempDir.h"
#include "qir/test/Wait.h"
#include "unitCRC.h"

namespace {

using qir::test::Build;
using qir::test::Built;
using qir::test::Check;
using qir::test::Head;
using qir::test::Seal;
using qir::test::FileLayout;

std::vector<uint8_t> Bytes(size_t n, uint8_t first = 'V') {
  std::vector<uint8_t> b(n, 0x11);
  b[0] = first;
  b[1] = 0;
  return b;
}

// Reads every record the reader yields, with the position after each.
std::vector<qir::test::Record> ReadAll(qir::TUFile& f) {
  std::vector<qir::test::Record> out;
  uint8_t buffer[256];
  int32_t length = -1;
  uint16_t checksum = 0;
  while (f.ReadRecord(buffer, length, checksum)) {
    int32_t size = 0, position = 0;
    f.GetProgress(size, position);
    out.push_back(
        {std::vector<uint8_t>(buffer, buffer + length), checksum, static_cast<size_t>(position)});
  }
  EXPECT_EQ(length, 0) << "length is reset when the records are over";
  return out;
}

void ExpectSameRecords(const std::vector<qir::test::Record>& got,
                       const std::vector<qir::test::Record>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].payload, want[i].payload) << "record " << i;
    EXPECT_EQ(got[i].checksum, want[i].checksum) << "record " << i;
    EXPECT_EQ(got[i].end, want[i].end) << "record " << i;
  }
}

void ExpectEmpty(qir::TUFile& f) {
  EXPECT_FALSE(f.IsLoaded());
  EXPECT_EQ(f.Version(), "");
  EXPECT_FALSE(f.RewindRecords());
  uint8_t buffer[256];
  int32_t length = 7;
  uint16_t checksum = 0;
  EXPECT_FALSE(f.ReadRecord(buffer, length, checksum));
  EXPECT_EQ(length, 0);
  int32_t size = -1, position = -1;
  f.GetProgress(size, position);
  EXPECT_EQ(size, 1);
  EXPECT_EQ(position, 0);
}

TEST(CRC, TableGivesTheMpeg2CheckValue) {
  // CRC-32/MPEG-2: initial 0xFFFFFFFF, no reflection, no final XOR.
  uint32_t crc = 0xFFFFFFFFu;
  for (char c : std::string("123456789"))
    crc = (crc << 8) ^ qir::CRCTable()[((crc >> 24) ^ static_cast<uint8_t>(c)) & 0xFF];
  EXPECT_EQ(crc, 0x0376E6E7u);
}

TEST(CRC, AddWordFeedsTheWordMostSignificantByteFirst) {
  const std::vector<uint8_t> data = {'1', '2', '3', '4', '5', '6', '7', '8'};
  uint32_t bytewise = 0xFFFFFFFFu;
  for (uint8_t b : data) bytewise = (bytewise << 8) ^ qir::CRCTable()[(bytewise >> 24) ^ b];

  qir::CRCValue = 0xFFFFFFFFu;
  qir::CRCAddWord(0x31323334u);
  EXPECT_EQ(qir::CRCAddWord(0x35363738u), bytewise);
  EXPECT_EQ(qir::CRCValue, bytewise);

  for (uint32_t start : {0u, 0xFFFFFFFFu, 0x12345678u})
    for (uint32_t w : {0u, 1u, 0x80000000u, 0xDEADBEEFu}) {
      qir::CRCValue = start;
      EXPECT_EQ(qir::CRCAddWord(w), qir::test::BitCrcWord(start, w))
          << std::hex << start << " " << w;
    }
}

struct LoadCase {
  const char* name;
  std::function<std::vector<uint8_t>()> make;
  bool result;
  bool loaded;
  std::string error;
  std::string version;
  int32_t recordsStart;  // position after RewindRecords; -1 when not loaded
};

std::vector<uint8_t> WithHead(std::vector<uint8_t> head, size_t size) {
  head.resize(size - 4, 0x22);
  return Seal(head);
}

const std::string k99(99, 'a');
const std::string k100(100, 'b');

const LoadCase kLoadCases[] = {
    {"size9996", [] { return Seal(Bytes(9992)); }, false, false, "invalid file format!", "", -1},
    {"size10000", [] { return Seal(Bytes(9996)); }, true, true, "", "V", 2},
    {"size10002", [] { return Seal(Bytes(9998)); }, false, false, "invalid file format!", "", -1},
    {"size10001", [] { return Seal(Bytes(9997)); }, false, false, "invalid file format!", "", -1},
    {"size12", [] { return Seal(Bytes(8)); }, false, false, "invalid file format!", "", -1},
    {"empty", [] { return std::vector<uint8_t>{}; }, false, false, "invalid file format!", "", -1},
    {"checkWithoutIncrement", [] { return Seal(Bytes(9996), Check::NoIncrement); }, false, false,
     "invalid file format!", "", -1},
    {"checkFromOnes", [] { return Seal(Bytes(9996), Check::FromOnes); }, false, false,
     "invalid file format!", "", -1},
    {"checkOneBitOff", [] { return Seal(Bytes(9996), Check::Flipped); }, false, false,
     "invalid file format!", "", -1},
    {"bodyByteChanged",
     [] {
       auto b = Seal(Bytes(9996));
       b[5000] ^= 0x40;
       return b;
     },
     false, false, "invalid file format!", "", -1},
    {"lastBodyWordCounts",
     [] {
       auto b = Seal(Bytes(9996));
       b[9995] ^= 0x01;
       return b;
     },
     false, false, "invalid file format!", "", -1},
    {"firstByteZero", [] { return Seal(Bytes(9996, 0)); }, true, false, "", "", -1},
    {"head99", [] { return WithHead(Head(k99), 10000); }, true, true, "", k99, 100},
    {"head100", [] { return WithHead(Head(k100, false), 10000); }, true, true, "", k100, 100},
    {"head101", [] { return WithHead(Head(std::string(101, 'c')), 10000); }, true, true, "",
     std::string(100, 'c'), 100},
    {"highBitText", [] { return WithHead(Head("v\xE9\xFF"), 10000); }, true, true, "", "v\xE9\xFF",
     4},
    {"large", [] { return Seal(Bytes(1 << 20)); }, true, true, "", "V", 2},
};

class LoadFromFile : public testing::TestWithParam<LoadCase> {};

TEST_P(LoadFromFile, Case) {
  const LoadCase& c = GetParam();
  qir::test::TempDir dir;
  const std::string path = dir.Write("f.qiru", c.make());
  qir::TUFile f;
  EXPECT_EQ(f.LoadFromFile(path), c.result);
  EXPECT_EQ(f.IsLoaded(), c.loaded);
  EXPECT_EQ(f.GetErrorText(), c.error);
  EXPECT_EQ(f.Version(), c.version);
  if (c.loaded) {
    ASSERT_TRUE(f.RewindRecords());
    int32_t size = 0, position = -1;
    f.GetProgress(size, position);
    EXPECT_EQ(size, static_cast<int32_t>(std::filesystem::file_size(path)));
    EXPECT_EQ(position, c.recordsStart);
  } else {
    ExpectEmpty(f);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, LoadFromFile, testing::ValuesIn(kLoadCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LoadFromFileErrors, MissingPathGivesTheFileLayersMessage) {
  qir::test::TempDir dir;
  const std::string path = (dir.Path() / "absent.qiru").string();
  qir::TUFile f;
  EXPECT_FALSE(f.LoadFromFile(path));
  EXPECT_EQ(f.GetErrorText(), "Cannot open file \"" + path + "\". " + std::strerror(ENOENT));
  ExpectEmpty(f);
}

TEST(LoadFromFileErrors, FolderCannotBeRead) {
  qir::test::TempDir dir;
  qir::TUFile f;
  EXPECT_FALSE(f.LoadFromFile(dir.Path().string()));
  EXPECT_EQ(f.GetErrorText().rfind("Cannot open file \"" + dir.Path().string() + "\". ", 0), 0u)
      << f.GetErrorText();
  ExpectEmpty(f);
}

// What is not a regular file of a size the reader can hold fails at once
// with the file layer's reason, without reading it: a pipe would block the
// open until a writer came, a device or a huge file would fill the memory.
struct SpecialCase {
  const char* name;
  std::function<std::string(const qir::test::TempDir&)> make;
  std::string reason;
};

const SpecialCase kSpecialCases[] = {
    {"fifo",
     [](const qir::test::TempDir& d) {
       const std::string p = d / "pipe.qiru";
       EXPECT_EQ(mkfifo(p.c_str(), 0600), 0) << std::strerror(errno);
       return p;
     },
     "Not a regular file"},
    {"characterDevice", [](const qir::test::TempDir&) { return std::string("/dev/zero"); },
     "Not a regular file"},
    {"over2GiB",
     [](const qir::test::TempDir& d) {
       const std::string p = d.Write("huge.qiru", {});
       std::filesystem::resize_file(p, (uintmax_t{1} << 31) + 4);  // sparse
       return p;
     },
     std::strerror(EFBIG)},
};

class LoadSpecialFile : public testing::TestWithParam<SpecialCase> {};

TEST_P(LoadSpecialFile, FailsWithoutReading) {
  const SpecialCase& c = GetParam();
  qir::test::TempDir dir;
  const std::string path = c.make(dir);
  qir::TUFile f;
  std::atomic<bool> done{false};
  bool result = true;
  std::thread load([&] {
    result = f.LoadFromFile(path);
    done = true;
  });
  const bool returnedAlone = qir::test::WaitFor([&] { return done.load(); }, 10000);
  if (!returnedAlone) {
    // Hung on a pipe: a writer that closes at once lets the open return.
    const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) close(fd);
  }
  load.join();
  EXPECT_TRUE(returnedAlone) << "the load waited for the file's other end";
  EXPECT_FALSE(result);
  EXPECT_EQ(f.GetErrorText(), "Cannot open file \"" + path + "\". " + c.reason);
  ExpectEmpty(f);
}

INSTANTIATE_TEST_SUITE_P(Table, LoadSpecialFile, testing::ValuesIn(kSpecialCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LoadFromFileErrors, FailedLoadEmptiesALoadedFile) {
  qir::test::TempDir dir;
  qir::TUFile f;
  ASSERT_TRUE(f.LoadFromFile(dir.Write("good.qiru", Seal(Bytes(9996)))));
  ASSERT_TRUE(f.IsLoaded());
  EXPECT_FALSE(f.LoadFromFile(dir.Write("bad.qiru", Seal(Bytes(9992)))));
  EXPECT_EQ(f.GetErrorText(), "invalid file format!");
  ExpectEmpty(f);
  // And a good load afterwards clears the reason again.
  EXPECT_TRUE(f.LoadFromFile(dir.Write("good2.qiru", Seal(Bytes(9996)))));
  EXPECT_EQ(f.GetErrorText(), "");
}

TEST(LoadFromFileErrors, NewObjectIsEmpty) {
  qir::TUFile f;
  ExpectEmpty(f);
  EXPECT_EQ(f.GetErrorText(), "");
}

std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> p(n);
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(seed + i * 37);
  return p;
}

struct RecordCase {
  const char* name;
  FileLayout layout;
  size_t recordsStart;
};

FileLayout Records(std::vector<uint8_t> head, std::vector<std::vector<uint8_t>> payloads,
                   size_t filler = 3) {
  FileLayout s;
  s.head = std::move(head);
  s.payloads = std::move(payloads);
  s.filler = filler;
  return s;
}

const RecordCase kRecordCases[] = {
    {"lengthsZeroAndFive", Records(Head("1.0"), {{}, Pattern(5, 1), {}}), 4},
    {"everyLengthMod4",
     Records(Head("v2"), {Pattern(1, 2), Pattern(2, 3), Pattern(3, 4), Pattern(4, 5), Pattern(6, 6),
                          Pattern(7, 7), Pattern(8, 8)}),
     3},
    {"longest", Records(Head("x"), {Pattern(255, 9), Pattern(254, 10), Pattern(253, 11)}), 2},
    {"wrappingChecksum", Records(Head("w"), {std::vector<uint8_t>(200, 0xFF)}), 2},
    {"partialHeadWord", Records(Head("abcdef"), {Pattern(16, 12)}), 7},
    {"head99", Records(Head(k99), {Pattern(16, 13), Pattern(9, 14)}), 100},
    {"head100", Records(Head(k100, false), {Pattern(16, 15), Pattern(9, 16)}), 100},
    {"sevenLeft", Records(Head("e"), {Pattern(12, 17)}, 3), 2},
    {"noFiller", Records(Head("e"), {Pattern(12, 17)}, 0), 2},
};

class ReadRecord : public testing::TestWithParam<RecordCase> {};

TEST_P(ReadRecord, YieldsEveryRecordTwice) {
  const RecordCase& c = GetParam();
  const Built b = Build(c.layout, c.recordsStart);
  qir::TUFile f;
  ASSERT_TRUE(f.LoadFromBytes(b.bytes)) << f.GetErrorText();
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    ASSERT_TRUE(f.RewindRecords());
    ExpectSameRecords(ReadAll(f), b.records);
    uint8_t buffer[256];
    int32_t length = 0;
    uint16_t checksum = 0;
    EXPECT_FALSE(f.ReadRecord(buffer, length, checksum)) << "stays at the end";
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ReadRecord, testing::ValuesIn(kRecordCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReadRecordEdges, LengthFiveConsumesNineBytes) {
  Built b = Build(Records(Head("1.0"), {Pattern(5, 40)}), 4);
  qir::TUFile f;
  ASSERT_TRUE(f.LoadFromBytes(b.bytes));
  ASSERT_TRUE(f.RewindRecords());
  uint8_t buffer[256];
  int32_t length = 0;
  uint16_t checksum = 0;
  int32_t size = 0, before = 0, after = 0;
  for (size_t i = 0; i < b.records.size(); ++i) {
    f.GetProgress(size, before);
    ASSERT_TRUE(f.ReadRecord(buffer, length, checksum));
  }
  f.GetProgress(size, after);
  EXPECT_EQ(length, 5);
  const auto& p = b.records.back().payload;
  EXPECT_EQ(checksum, static_cast<uint16_t>((p[0] | p[1] << 8) + (p[2] | p[3] << 8)));
  EXPECT_EQ(after - before, 1 + 8);
  EXPECT_EQ(buffer[5], 0xA5) << "the rest of the last unit is read too";
}

TEST(ReadRecordEdges, EightBytesLeftStartAnotherRecord) {
  // Four filler bytes leave 8 after the last record: the reader takes them as
  // one more, empty, record.
  FileLayout s = Records(Head("e"), {Pattern(12, 17)}, 4);
  s.tailLength = 0;
  Built b = Build(s, 2);
  qir::TUFile f;
  ASSERT_TRUE(f.LoadFromBytes(b.bytes));
  ASSERT_TRUE(f.RewindRecords());
  auto got = ReadAll(f);
  ASSERT_EQ(got.size(), b.records.size() + 1);
  EXPECT_TRUE(got.back().payload.empty());
  EXPECT_EQ(got.back().checksum, 0);
  EXPECT_EQ(got.back().end, b.bytes.size() - 7);
}

TEST(ReadRecordEdges, DataPastTheEndReadsAsZeroBytes) {
  FileLayout s = Records(Head("e"), {Pattern(12, 17)}, 4);
  s.tailLength = 255;
  Built b = Build(s, 2);
  qir::TUFile f;
  ASSERT_TRUE(f.LoadFromBytes(b.bytes));
  ASSERT_TRUE(f.RewindRecords());
  uint8_t buffer[256];
  int32_t length = 0;
  uint16_t checksum = 0;
  for (size_t i = 0; i < b.records.size(); ++i) ASSERT_TRUE(f.ReadRecord(buffer, length, checksum));
  std::memset(buffer, 0xEE, sizeof buffer);
  ASSERT_TRUE(f.ReadRecord(buffer, length, checksum));
  EXPECT_EQ(length, 255);
  // Three filler bytes and the check word are in the file; the rest is zero.
  const size_t s0 = b.bytes.size() - 7;
  uint16_t want = 0;
  std::vector<uint8_t> expect(256, 0);
  for (size_t i = 0; i < 7; ++i) expect[i] = b.bytes[s0 + i];
  for (size_t i = 0; i + 1 < 255; i += 2)
    want = static_cast<uint16_t>(want + (expect[i] | expect[i + 1] << 8));
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 256), expect);
  EXPECT_EQ(checksum, want);
  int32_t size = 0, position = 0;
  f.GetProgress(size, position);
  EXPECT_EQ(position, size) << "the position stops at the end";
  EXPECT_FALSE(f.ReadRecord(buffer, length, checksum));
}

TEST(ReadRecordEdges, RecordKeyFollowsTheSharedSettings) {
  const qir::SharedSettings saved = qir::Settings();
  Built b = Build(Records(Head("1.0"), {Pattern(5, 1), Pattern(9, 2), Pattern(33, 3)}), 4);
  qir::SharedSettings other = saved;
  other.recordKeySeed ^= 0x00000100u;  // changes the key's low byte
  other.recordKeyStep += 1;
  qir::OverrideSettings(other);
  qir::TUFile f;
  ASSERT_TRUE(f.LoadFromBytes(b.bytes));
  ASSERT_TRUE(f.RewindRecords());
  uint8_t buffer[256];
  int32_t lengths[3] = {};
  uint16_t checksum = 0;
  for (int32_t& l : lengths) ASSERT_TRUE(f.ReadRecord(buffer, l, checksum));
  qir::OverrideSettings(saved);
  EXPECT_FALSE(lengths[0] == 5 && lengths[1] == 9 && lengths[2] == 33);
}

TEST(ReadRecordEdges, ProgressTracksTheReadPosition) {
  Built b = Build(Records(Head("p"), {Pattern(100, 1), Pattern(3, 2)}), 2);
  qir::TUFile f;
  ASSERT_TRUE(f.LoadFromBytes(b.bytes));
  int32_t size = 0, position = 0;
  f.GetProgress(size, position);
  EXPECT_EQ(size, static_cast<int32_t>(b.bytes.size()));
  EXPECT_EQ(position, 2) << "after the version text";
  ASSERT_TRUE(f.RewindRecords());
  auto got = ReadAll(f);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back().end, b.bytes.size() - 7);
}

TEST(MakeUpdateFile, RoundTripsThroughTheReader) {
  struct Case {
    size_t image;
    int recordSize;
  };
  for (Case c : {Case{1, 1}, Case{5, 4}, Case{9000, 64}, Case{20000, 255}, Case{20001, 7},
                 Case{65536, 128}, Case{3, 255}}) {
    SCOPED_TRACE(testing::Message() << c.image << "/" << c.recordSize);
    const std::vector<uint8_t> image = Pattern(c.image, 3);
    const auto bytes = qir::MakeUpdateFile("QIR-4L 2.00", image, c.recordSize);
    EXPECT_EQ(bytes.size() % 4, 0u);
    EXPECT_GE(bytes.size(), 10000u);
    qir::TUFile f;
    ASSERT_TRUE(f.LoadFromBytes(bytes)) << f.GetErrorText();
    EXPECT_EQ(f.Version(), "QIR-4L 2.00");
    ASSERT_TRUE(f.RewindRecords());
    std::vector<uint8_t> sent;
    auto got = ReadAll(f);
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_GE(got[i].payload.size(), 1u);
      EXPECT_LE(got[i].payload.size(), static_cast<size_t>(c.recordSize));
      if (i + 1 < got.size()) {
        EXPECT_EQ(got[i].payload.size(), static_cast<size_t>(c.recordSize));
      }
      EXPECT_EQ(got[i].checksum, qir::test::Checksum(got[i].payload));
      sent.insert(sent.end(), got[i].payload.begin(), got[i].payload.end());
    }
    ASSERT_GE(sent.size(), image.size());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), sent.begin()));
    for (size_t i = image.size(); i < sent.size(); ++i) ASSERT_EQ(sent[i], 0xFF) << i;
    // No more padding than needed: one record less and the file is too short.
    if (sent.size() > image.size()) {
      EXPECT_LT(bytes.size() - 8, 10000u) << "padded further than the minimum";
    } else {
      const size_t records = (image.size() + c.recordSize - 1) / c.recordSize;
      EXPECT_LE(bytes.size(), 12 + records * 4 + image.size() + 3 + 4);
    }
  }
}

TEST(MakeUpdateFile, RefusesWhatTheReaderCouldNotCarry) {
  const std::vector<uint8_t> image(100, 1);
  EXPECT_THROW(qir::MakeUpdateFile("", image, 16), std::invalid_argument);
  EXPECT_THROW(qir::MakeUpdateFile(std::string(100, 'a'), image, 16), std::invalid_argument);
  EXPECT_THROW(qir::MakeUpdateFile(std::string("a\0b", 3), image, 16), std::invalid_argument);
  EXPECT_THROW(qir::MakeUpdateFile("v", {}, 16), std::invalid_argument);
  EXPECT_THROW(qir::MakeUpdateFile("v", image, 0), std::invalid_argument);
  EXPECT_THROW(qir::MakeUpdateFile("v", image, 256), std::invalid_argument);
  EXPECT_NO_THROW(qir::MakeUpdateFile(std::string(99, 'a'), image, 255));
}

}  // namespace
