// The Win32 sound player: PlaySound of winmm, with the file checked first.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "WineEnv.h"
#include "qir/platform/Sound.h"

namespace pf = qir::platform;

namespace {

std::string TempFile(const char* name, const std::vector<uint8_t>& bytes) {
  char dir[MAX_PATH];
  GetTempPathA(MAX_PATH, dir);
  std::string path = std::string(dir) + name;
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  return path;
}

// 0.1 s of silence, 8 kHz mono 16-bit PCM.
std::vector<uint8_t> SilenceWav() {
  std::vector<uint8_t> w = {'R', 'I', 'F', 'F', 0x64, 0x06, 0, 0, 'W', 'A', 'V', 'E',
                            'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 1, 0, 0x40, 0x1F, 0, 0,
                            0x80, 0x3E, 0, 0, 2, 0, 16, 0, 'd', 'a', 't', 'a', 0x40, 0x06, 0, 0};
  w.resize(w.size() + 1600, 0);
  return w;
}

TEST(Sound, MissingOrNoWavFileDoesNotStart) {
  EXPECT_FALSE(pf::PlayWavFile("C:\\no such folder\\FSK 1234567890.WAV"));
  std::string text = TempFile("qir-not-a-wav.wav", {'n', 'o', ' ', 's', 'o', 'u', 'n', 'd'});
  EXPECT_FALSE(pf::PlayWavFile(text));
  DeleteFileA(text.c_str());
}

TEST(Sound, WavFileStartsAndStops) {
  std::string wav = TempFile("qir-silence.wav", SilenceWav());
  bool started = pf::PlayWavFile(wav);
  // Without an audio driver Wine's winmm has no output device, and
  // PlaySound then fails as Windows does without a sound card.
  if (!started && qirtest::RunningOnWine()) GTEST_SKIP() << "Wine has no sound output here";
  EXPECT_TRUE(started);
  EXPECT_TRUE(pf::PlayWavFile(wav));  // replaces the one playing
  pf::StopSound();
  pf::StopSound();
  DeleteFileA(wav.c_str());
}

}  // namespace
