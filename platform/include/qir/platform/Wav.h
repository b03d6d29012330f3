// Reading RIFF WAVE files of PCM samples: what the sound player plays and
// what the simulated box hears.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qir::platform {

struct WavSound {
  uint32_t rate = 0;      // frames per second
  uint16_t channels = 0;  // 1 to 8
  uint16_t bits = 0;      // 8 or 16, as stored in the file
  // Interleaved frames as signed 16-bit values (8-bit samples are widened).
  std::vector<int16_t> samples;

  size_t Frames() const { return channels ? samples.size() / channels : 0; }
};

// Uncompressed PCM only (format tag 1), 8 or 16 bits, 1 to 8 channels,
// 1000 to 192000 frames per second, with a data chunk. A data chunk that
// claims more than the file holds gives the whole frames that are there.
// False, leaving `out` unspecified, for anything else.
bool ParseWav(const uint8_t* data, size_t size, WavSound& out);

// The file read whole and parsed; false when it cannot be read, is larger
// than kMaxWavFileBytes, or does not parse.
inline constexpr size_t kMaxWavFileBytes = 64u << 20;
bool ReadWavFile(const std::string& path, WavSound& out);

// The frames mixed down to one channel.
std::vector<int16_t> MonoSamples(const WavSound& sound);

}  // namespace qir::platform
