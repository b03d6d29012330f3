// The deflate writer: a raw stream, whole 65536-byte blocks, and what stays
// readable when the file refuses a block.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <random>

#include "BoxDebug.h"
#include "UnitDebugLogic.h"
#include "UnitDeflate.h"
#include "qir/test/DeflatedFile.h"
#include "qir/test/VirtualClock.h"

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
  ASSERT_TRUE(test::InflateRaw(file.bytes, back));
  EXPECT_EQ(back, data);
}

// The stream as deflate makes it when every piece goes in as it comes
// (each reply on its own, as the capture did before it gathered): level 1,
// raw, no flush, the output written in whole 65536-byte blocks. After each
// piece, the number of blocks written so far.
struct PerPiece {
  std::vector<uint8_t> bytes;
  std::vector<size_t> blocksAfter;
};

PerPiece DeflatePerPiece(const std::vector<uint8_t>& data, const std::vector<size_t>& pieces) {
  PerPiece r;
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::vector<uint8_t> out(TDeflateWriter::kBufferSize);
  const auto restart = [&] {
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
  };
  restart();
  size_t at = 0;
  for (size_t piece : pieces) {
    z.next_in = const_cast<Bytef*>(data.data() + at);
    z.avail_in = static_cast<uInt>(piece);
    at += piece;
    while (z.avail_in > 0) {
      deflate(&z, Z_NO_FLUSH);
      if (z.avail_out == 0) {
        r.bytes.insert(r.bytes.end(), out.begin(), out.end());
        restart();
      }
    }
    r.blocksAfter.push_back(r.bytes.size() / out.size());
  }
  for (;;) {
    const int code = deflate(&z, Z_FINISH);
    if (code == Z_STREAM_END || z.avail_out > 0) break;
    r.bytes.insert(r.bytes.end(), out.begin(), out.end());
    restart();
  }
  r.bytes.insert(r.bytes.end(), out.begin(), out.end() - z.avail_out);
  deflateEnd(&z);
  return r;
}

// What a capture of four interleaved lines writes: the header, then the
// simulated box's replies.
std::vector<uint8_t> CaptureBytes(size_t replies) {
  qir::sim::DebugConfig config;
  config.burst = true;
  config.interleave = 1;
  qir::sim::BoxDebug box(config, "A1B2C3", 4);
  box.Start(0);
  const auto hello = HandshakeRequest(DebugAccessValue("A1B2C3"));
  box.Receive(hello.data(), hello.size(), 0);
  std::vector<uint8_t> out = DebugFileHeader(std::string("A1B2C3") + '\0', 4, 4, 0);
  for (size_t i = 0; i < replies; ++i) {
    const auto request = DataRequest(config.streamId, 0);
    const auto reply = box.Receive(request.data(), request.size(), i * 3);
    out.insert(out.end(), reply.begin(), reply.end());
  }
  return out;
}

// Gathering changes when deflate runs, never what it makes: for the same
// bytes, however they arrive and whenever the capture hands them over, the
// file is byte for byte the one deflate makes of them piece by piece, in
// the same whole blocks. With a hand-over after every piece each block is
// also written as early as before.
TEST(DeflateWriter, GatheringLeavesTheFileAsItWas) {
  const std::vector<uint8_t> capture = CaptureBytes(600);
  const std::vector<uint8_t> noise = Noise(500000, 3);
  struct Case {
    const char* name;
    const std::vector<uint8_t>& data;
    std::function<size_t(size_t)> piece;  // size of the i-th write
    size_t compressEvery;                 // a hand-over after every n-th write; 0 none
  };
  const size_t header = DebugFileHeader(std::string("A1B2C3") + '\0', 4, 4, 0).size();
  const Case cases[] = {
      {"the capture's replies", capture, [&](size_t i) { return i == 0 ? header : size_t{4096}; },
       0},
      {"the capture's replies, a hand-over every 7th", capture,
       [&](size_t i) { return i == 0 ? header : size_t{4096}; }, 7},
      {"serial reads cut anywhere", capture, [](size_t i) { return 1 + (i * 7919) % 4096; }, 3},
      {"single bytes, then pieces larger than the gather", noise,
       [](size_t i) { return i < 300 ? size_t{1} : size_t{70001}; }, 0},
      {"noise in replies, a hand-over after each", noise, [](size_t) { return size_t{4096}; }, 1},
      {"the capture's replies, a hand-over after each", capture,
       [&](size_t i) { return i == 0 ? header : size_t{4096}; }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<size_t> pieces;
    for (size_t at = 0; at < c.data.size();) {
      const size_t n = std::min(c.piece(pieces.size()), c.data.size() - at);
      pieces.push_back(n);
      at += n;
    }
    const PerPiece expected = DeflatePerPiece(c.data, pieces);
    ASSERT_GE(expected.bytes.size(), 3u * TDeflateWriter::kBufferSize);
    RecordingStream file;
    {
      TDeflateWriter w(file, 1);
      size_t at = 0;
      for (size_t i = 0; i < pieces.size(); ++i) {
        ASSERT_EQ(w.Write(c.data.data() + at, static_cast<int32_t>(pieces[i])),
                  static_cast<int32_t>(pieces[i]));
        at += pieces[i];
        if (c.compressEvery && (i + 1) % c.compressEvery == 0) w.Compress();
        if (c.compressEvery == 1) ASSERT_EQ(file.writes.size(), expected.blocksAfter[i]) << i;
        else ASSERT_LE(file.writes.size(), expected.blocksAfter[i]) << i;
      }
      EXPECT_EQ(w.Seek(0, TSeekOrigin::Current), static_cast<int64_t>(c.data.size()));
    }
    EXPECT_EQ(file.bytes, expected.bytes);
    for (size_t i = 0; i + 1 < file.writes.size(); ++i)
      EXPECT_EQ(file.writes[i], TDeflateWriter::kBufferSize) << i;
  }
}

// Serves `data` in `piece`-byte replies, each `step` ms after the last;
// at each read notes how many blocks the file holds by then.
class PacedChannel : public TCDC {
 public:
  PacedChannel(const std::vector<uint8_t>& data, size_t piece, test::VirtualClock& clock,
               const RecordingStream& file, std::vector<size_t>& blocksAtRead)
      : data_(data), piece_(piece), clock_(clock), file_(file), blocksAtRead_(blocksAtRead) {}
  bool IsOpen() override { return true; }
  bool Open(const std::string&, int32_t, int32_t) override { return true; }
  void Close() override {}
  bool Purge() override { return true; }
  int32_t Write(const uint8_t*, int32_t count) override { return at_ < data_.size() ? count : 0; }
  int32_t Read(uint8_t* buffer, int32_t count) override {
    blocksAtRead_.push_back(file_.writes.size());
    clock_.Advance(kStepMs);
    const size_t n = std::min({piece_, static_cast<size_t>(count), data_.size() - at_});
    std::memcpy(buffer, data_.data() + at_, n);
    at_ += n;
    return static_cast<int32_t>(n);
  }
  static constexpr uint32_t kStepMs = kCaptureCompressInterval;

 private:
  const std::vector<uint8_t>& data_;
  size_t piece_;
  test::VirtualClock& clock_;
  const RecordingStream& file_;
  std::vector<size_t>& blocksAtRead_;
  size_t at_ = 0;
};

// A box that sends little: the capture hands over what it gathered at its
// interval, so every block reaches the file by the read it did before.
TEST(DeflateWriter, SlowCaptureWritesEachBlockAsEarlyAsBefore) {
  const std::vector<uint8_t> data = Noise(300000, 5);
  constexpr size_t kPiece = 1000;
  std::vector<size_t> pieces(data.size() / kPiece, kPiece);
  const PerPiece expected = DeflatePerPiece(data, pieces);
  test::VirtualClock clock;
  test::ScopedClock scoped(clock);
  RecordingStream file;
  std::vector<size_t> blocksAtRead;
  TDebugThread thread(std::make_unique<PacedChannel>(data, kPiece, clock, file, blocksAtRead),
                      std::make_unique<TDeflateWriter>(file, 1), 0, 0, false);
  thread.WaitFor();
  EXPECT_EQ(thread.ErrorText, "Communication Error");
  ASSERT_EQ(blocksAtRead.size(), pieces.size());
  for (size_t i = 1; i < pieces.size(); ++i)
    ASSERT_EQ(blocksAtRead[i], expected.blocksAfter[i - 1]) << "at read " << i;
  EXPECT_EQ(file.bytes, expected.bytes);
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
  ASSERT_TRUE(test::InflateRaw(file.bytes, back));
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
    EXPECT_FALSE(test::InflateRaw(file.bytes, back));
    ASSERT_GT(back.size(), 100000u);
    EXPECT_TRUE(std::equal(back.begin(), back.end(), data.begin()));
  }
}

TEST(FileStream, FullDeviceNamesTheFileAndTheReason) {
  platform::Error error;
  auto file = TFileStream::Create("/dev/full", &error);
  ASSERT_TRUE(file) << error.text;
  uint8_t block[512] = {};
  EXPECT_LT(file->Write(block, sizeof block), static_cast<int32_t>(sizeof block));
  EXPECT_EQ(file->WriteError().code, ENOSPC);
  EXPECT_EQ(file->WriteErrorText(), "Cannot write /dev/full: No space left on device");
  EXPECT_THROW(file->WriteBuffer(block, sizeof block), EWriteError);
}

TEST(FileStream, CreateFailureSaysWhy) {
  platform::Error error;
  EXPECT_FALSE(TFileStream::Create("/nonexistent-folder/x.qird", &error));
  EXPECT_EQ(error.kind, platform::ErrorKind::NotFound);
  EXPECT_EQ(CannotCreateText("/nonexistent-folder/x.qird", error),
            "Cannot create file /nonexistent-folder/x.qird: No such file or directory");
}

}  // namespace
