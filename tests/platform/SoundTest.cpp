// The sound player's contract, on both back-ends: what it refuses and why,
// and that a WAV file starts, is replaced by the next and stops.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Backend.h"
#include "SilentWav.h"
#include "qir/platform/Error.h"
#include "qir/platform/Sound.h"
#include "qir/test/TempDir.h"

namespace qir::test {
namespace {

namespace pf = qir::platform;

class Sound : public ::testing::Test {
 protected:
  ~Sound() override { pf::StopSound(); }
  std::shared_ptr<void> output_ = UseSoundOutput();
  TempDir dir_;
};

TEST_F(Sound, MissingFileIsNotFound) {
  EXPECT_FALSE(pf::PlayWavFile(dir_ / "FSK 1234567890.WAV"));
  EXPECT_EQ(pf::LastError().kind, pf::ErrorKind::NotFound);
}

TEST_F(Sound, FileThatIsNoWavDoesNotStart) {
  std::vector<uint8_t> cut = SilentWav(800);
  cut.resize(30);  // the format chunk broken off
  for (const std::vector<uint8_t>& bytes :
       {std::vector<uint8_t>{'n', 'o', ' ', 's', 'o', 'u', 'n', 'd'}, cut}) {
    EXPECT_FALSE(pf::PlayWavFile(dir_.Write("x.wav", bytes)));
    EXPECT_EQ(pf::LastError().kind, pf::ErrorKind::Other);
  }
}

TEST_F(Sound, WavFileStartsAndStops) {
  std::string wav = dir_.Write("silence.wav", SilentWav(800));
  bool started = pf::PlayWavFile(wav);
  if (!started && RunningOnWine()) {
    // Without an audio driver Wine's winmm has no output device, and
    // PlaySound fails as Windows does without a sound card.
    Note("Wine has no sound output here: " + pf::Describe(pf::LastError()));
    return;
  }
  EXPECT_TRUE(started) << pf::Describe(pf::LastError());
  EXPECT_TRUE(pf::PlayWavFile(wav));  // replaces the one playing
  pf::StopSound();
  pf::StopSound();  // nothing playing: nothing happens
}

}  // namespace
}  // namespace qir::test
