// WAV files: ours read back as written, and what is no WAV is refused.
#include <gtest/gtest.h>

#include <cstring>

#include "WavWriter.h"
#include "qir/platform/Wav.h"
#include "qir/test/TempDir.h"

namespace qir::test {
namespace {

std::vector<uint8_t> Header(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits) {
  std::vector<uint8_t> w = sim::EncodeWav({1000, -1000, 2000, -2000}, 8000);
  auto put16 = [&](size_t at, uint16_t v) { w[at] = v & 0xFF, w[at + 1] = v >> 8; };
  put16(20, tag);
  put16(22, channels);
  std::memcpy(&w[24], &rate, 4);  // little-endian host
  put16(34, bits);
  return w;
}

TEST(Wav, WrittenFileReadsBack) {
  TempDir dir;
  sim::Samples samples = {0, 32767, -32768, 5, -5};
  std::string path = dir / "x.wav";
  ASSERT_TRUE(sim::WriteWavFile(path, samples, 16000));
  platform::WavSound sound;
  ASSERT_TRUE(platform::ReadWavFile(path, sound));
  EXPECT_EQ(sound.rate, 16000u);
  EXPECT_EQ(sound.channels, 1);
  EXPECT_EQ(sound.bits, 16);
  EXPECT_EQ(sound.samples, samples);
}

TEST(Wav, ChunksBeforeDataAndStereoEightBit) {
  std::vector<uint8_t> w = {
      'R', 'I', 'F', 'F', 0,   0, 0,   0,   'W', 'A', 'V', 'E', 'L',  'I',  'S',  'T',  3,    0,
      0,   0,   'a', 'b', 'c', 0,  // odd length, padded
      'f', 'm', 't', ' ', 16,  0, 0,   0,   1,   0,   2,   0,   0x40, 0x1F, 0,    0,    0x80, 0x3E,
      0,   0,   2,   0,   8,   0, 'd', 'a', 't', 'a', 4,   0,   0,    0,    0x80, 0xFF, 0x00, 0x80};
  platform::WavSound sound;
  ASSERT_TRUE(platform::ParseWav(w.data(), w.size(), sound));
  EXPECT_EQ(sound.channels, 2);
  EXPECT_EQ(sound.samples, (std::vector<int16_t>{0, 127 * 256, -128 * 256, 0}));
  EXPECT_EQ(platform::MonoSamples(sound), (std::vector<int16_t>{63 * 256 + 128, -64 * 256}));
}

TEST(Wav, DataLongerThanTheFileGivesTheWholeFramesThere) {
  std::vector<uint8_t> w = sim::EncodeWav({1, 2, 3}, 8000);
  w.pop_back();  // half of the last sample gone
  platform::WavSound sound;
  ASSERT_TRUE(platform::ParseWav(w.data(), w.size(), sound));
  EXPECT_EQ(sound.samples, (std::vector<int16_t>{1, 2}));
}

struct NotWav {
  const char* name;
  std::vector<uint8_t> bytes;
};

std::vector<uint8_t> Text(const char* s) { return std::vector<uint8_t>(s, s + std::strlen(s)); }

const NotWav kNotWav[] = {
    {"Empty", {}},
    {"Text", Text("this is no sound file at all, just words")},
    {"RiffOfAnotherKind", Text("RIFF\x04\0\0\0AVI LIST\0\0\0\0")},
    {"Compressed", Header(2, 1, 8000, 16)},
    {"NoChannels", Header(1, 0, 8000, 16)},
    {"NineChannels", Header(1, 9, 8000, 16)},
    {"TwentyFourBits", Header(1, 1, 8000, 24)},
    {"RateZero", Header(1, 1, 0, 16)},
    {"RateAbsurd", Header(1, 1, 1000000, 16)},
    {"FormatCut",
     [] {
       auto w = sim::EncodeWav({1}, 8000);
       w.resize(30);
       return w;
     }()},
    {"NoDataChunk",
     [] {
       auto w = sim::EncodeWav({}, 8000);
       w.resize(36);
       return w;
     }()},
    {"ChunkLengthPastTheEnd",
     [] {
       auto w = sim::EncodeWav({}, 8000);
       w[36] = 'x';
       w[40] = 0xFF;
       return w;
     }()},
};

class NotAWav : public ::testing::TestWithParam<NotWav> {};

TEST_P(NotAWav, IsRefused) {
  platform::WavSound sound;
  EXPECT_FALSE(platform::ParseWav(GetParam().bytes.data(), GetParam().bytes.size(), sound));
}

INSTANTIATE_TEST_SUITE_P(Files, NotAWav, ::testing::ValuesIn(kNotWav),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qir::test
