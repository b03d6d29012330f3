// A WAV file of silence for the sound and file tests: 8 kHz mono 16-bit PCM.
#pragma once

#include <cstdint>
#include <vector>

namespace qir::test {

inline std::vector<uint8_t> SilentWav(uint32_t frames) {
  const uint32_t data = frames * 2;
  std::vector<uint8_t> w(44 + data, 0);
  auto put = [&w](size_t at, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) w[at + i] = static_cast<uint8_t>(value >> (8 * i));
  };
  auto tag = [&w](size_t at, const char* text) {
    for (int i = 0; i < 4; ++i) w[at + i] = static_cast<uint8_t>(text[i]);
  };
  tag(0, "RIFF");
  put(4, 36 + data, 4);
  tag(8, "WAVE");
  tag(12, "fmt ");
  put(16, 16, 4);
  put(20, 1, 2);  // PCM
  put(22, 1, 2);  // mono
  put(24, 8000, 4);
  put(28, 16000, 4);  // bytes per second
  put(32, 2, 2);      // bytes per frame
  put(34, 16, 2);
  tag(36, "data");
  put(40, data, 4);
  return w;
}

}  // namespace qir::test
