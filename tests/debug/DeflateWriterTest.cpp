// The deflate writer: a raw stream, whole 65536-byte blocks, and what stays
// readable when the file refuses a block.
#include <gtest/gtest.h>

#include <random>

#include "UnitDebugFile.h"
#include "UnitDeflate.h"

namespace {

using namespace qir;

// Keeps every write; refuses from the `refuseAt`-th write on (0 is the first).
class RecordingStream : public TStream {
 public:
  int refuseAt = -1;
  int32_t takeOfRefused = 0;  // bytes a refused write still takes
  std::vector<int32_t> writes;
  std::vector<uint8_t> bytes;

  int32_t Read(void*, int32_t) override { return 0; }
  int32_t Write(const void* buffer, int32_t count) override {
    const bool refuse = refuseAt >= 0 && static_cast<int>(writes.size()) >= refuseAt;
    const int32_t n = refuse ? std::min(count, takeOfRefused) : count;
    writes.push_back(count);
    const auto* b = static_cast<const uint8_t*>(buffer);
    bytes.insert(bytes.end(), b, b + n);
    return n;
  }
  int64_t Seek(int64_t, TSeekOrigin) override { return -1; }
  std::string WriteErrorText() const override { return "Cannot write test.qird: disk full"; }
};

// Incompressible enough that the output passes several blocks.
std::vector<uint8_t> Noise(size_t size, unsigned seed = 7) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(size);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

void WriteInPieces(TDeflateWriter& w, const std::vector<uint8_t>& data, size_t piece) {
  for (size_t at = 0; at < data.size(); at += piece)
    ASSERT_EQ(w.Write(data.data() + at, static_cast<int32_t>(std::min(piece, data.size() - at))),
              static_cast<int32_t>(std::min(piece, data.size() - at)));
}

TEST(DeflateWriter, RawStreamInWholeBlocks) {
  const std::vector<uint8_t> data = Noise(300000);
  RecordingStream file;
  {
    TDeflateWriter w(file, 1);
    WriteInPieces(w, data, 4093);
    EXPECT_EQ(w.Seek(0, TSeekOrigin::Current), static_cast<int64_t>(data.size()));
    EXPECT_EQ(w.Seek(5, TSeekOrigin::Beginning), -1);
    uint8_t b[4];
    EXPECT_EQ(w.Read(b, 4), 0);
    ASSERT_FALSE(file.writes.empty());
    for (int32_t n : file.writes) EXPECT_EQ(n, TDeflateWriter::kBufferSize);
  }
  // Destruction finished the stream: no zlib or gzip header, one raw stream.
  ASSERT_GE(file.bytes.size(), 2u);
  EXPECT_FALSE(file.bytes[0] == 0x78 || (file.bytes[0] == 0x1F && file.bytes[1] == 0x8B));
  std::vector<uint8_t> back;
  ASSERT_TRUE(InflateRaw(file.bytes, back));
  EXPECT_EQ(back, data);
}

TEST(DeflateWriter, NothingTakenFromEmptyOrNegativeWrites) {
  RecordingStream file;
  {
    TDeflateWriter w(file, 1);
    uint8_t b = 0;
    EXPECT_EQ(w.Write(&b, 0), 0);
    EXPECT_EQ(w.Write(&b, -5), 0);
    EXPECT_EQ(w.Seek(0, TSeekOrigin::Current), 0);
  }
  std::vector<uint8_t> back;
  ASSERT_TRUE(InflateRaw(file.bytes, back));
  EXPECT_TRUE(back.empty());
}

TEST(DeflateWriter, LevelOutsideZlibsRangeTakesNothing) {
  RecordingStream file;
  TDeflateWriter w(file, 42);
  uint8_t b[3] = {1, 2, 3};
  EXPECT_EQ(w.Write(b, 3), 0);
}

// A full disk: the refused block raises the file's error; nothing is
// written after it, so the file is a clean prefix that inflates as far as
// it goes.
TEST(DeflateWriter, RefusedBlockEndsAllWriting) {
  for (int32_t partial : {0, 1000}) {
    const std::vector<uint8_t> data = Noise(400000, 11);
    RecordingStream file;
    file.refuseAt = 2;
    file.takeOfRefused = partial;
    size_t taken = 0;
    {
      TDeflateWriter w(file, 1);
      try {
        for (; taken < data.size(); taken += 4096)
          w.Write(data.data() + taken,
                  static_cast<int32_t>(std::min<size_t>(4096, data.size() - taken)));
        FAIL() << "no error from a refused block";
      } catch (const EWriteError& e) {
        EXPECT_STREQ(e.what(), "Cannot write test.qird: disk full");
      }
      EXPECT_TRUE(w.Failed());
      EXPECT_EQ(w.Write(data.data(), 10), 0);
      EXPECT_NO_THROW(w.Finish());
    }
    EXPECT_EQ(file.writes.size(), 3u) << "writes after the refused block";
    EXPECT_EQ(file.bytes.size(), static_cast<size_t>(2 * TDeflateWriter::kBufferSize + partial));
    // The blocks before decode to a prefix of what went in.
    std::vector<uint8_t> back;
    EXPECT_FALSE(InflateRaw(file.bytes, back));
    ASSERT_GT(back.size(), 100000u);
    EXPECT_TRUE(std::equal(back.begin(), back.end(), data.begin()));
  }
}

TEST(FileStream, FullDeviceNamesTheFileAndTheReason) {
  std::string error;
  auto file = TFileStream::Create("/dev/full", &error);
  ASSERT_TRUE(file) << error;
  uint8_t block[512] = {};
  EXPECT_LT(file->Write(block, sizeof block), static_cast<int32_t>(sizeof block));
  EXPECT_EQ(file->WriteErrorText(), "Cannot write /dev/full: No space left on device");
  EXPECT_THROW(file->WriteBuffer(block, sizeof block), EWriteError);
}

TEST(FileStream, CreateFailureSaysWhy) {
  std::string error;
  EXPECT_FALSE(TFileStream::Create("/nonexistent-folder/x.qird", &error));
  EXPECT_EQ(error, "Cannot create file /nonexistent-folder/x.qird: No such file or directory");
}

}  // namespace
