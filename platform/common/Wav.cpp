// RIFF WAVE reader: walks the chunk list, takes "fmt " and "data".
#include "qir/platform/Wav.h"

#include <algorithm>
#include <cstring>

#include "qir/platform/File.h"

namespace qir::platform {

namespace {

uint32_t Le32(const uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

struct Format {
  uint16_t tag = 0, channels = 0, bits = 0;
  uint32_t rate = 0;
};

bool ParseFormat(const uint8_t* p, uint32_t size, Format& f) {
  if (size < 16) return false;
  f.tag = Le16(p);
  f.channels = Le16(p + 2);
  f.rate = Le32(p + 4);
  f.bits = Le16(p + 14);
  return f.tag == 1 && f.channels >= 1 && f.channels <= 8 && (f.bits == 8 || f.bits == 16) &&
         f.rate >= 1000 && f.rate <= 192000;
}

void TakeSamples(const uint8_t* p, size_t size, const Format& f, WavSound& out) {
  size_t frameBytes = size_t{f.channels} * (f.bits / 8);
  size_t count = size / frameBytes * f.channels;
  out.samples.resize(count);
  for (size_t i = 0; i < count; ++i)
    out.samples[i] = f.bits == 16 ? static_cast<int16_t>(Le16(p + 2 * i))
                                  : static_cast<int16_t>((p[i] - 128) * 256);
}

}  // namespace

bool ParseWav(const uint8_t* data, size_t size, WavSound& out) {
  if (size < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WAVE", 4) != 0)
    return false;
  Format format;
  bool haveFormat = false;
  size_t at = 12;
  while (size - at >= 8) {
    const uint8_t* chunk = data + at;
    uint32_t length = Le32(chunk + 4);
    size_t body = at + 8;
    size_t present = std::min<size_t>(length, size - body);
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      if (present < length || !ParseFormat(data + body, length, format)) return false;
      haveFormat = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!haveFormat) return false;
      out.rate = format.rate;
      out.channels = format.channels;
      out.bits = format.bits;
      TakeSamples(data + body, present, format, out);
      return true;
    }
    // Chunks are padded to an even length.
    size_t next = body + size_t{length} + (length & 1);
    if (next > size) return false;
    at = next;
  }
  return false;
}

bool ReadWavFile(const std::string& path, WavSound& out) {
  std::vector<uint8_t> bytes;
  std::string reason;
  if (!ReadRegularFile(path, kMaxWavFileBytes, bytes, reason)) return false;
  return ParseWav(bytes.data(), bytes.size(), out);
}

std::vector<int16_t> MonoSamples(const WavSound& sound) {
  if (sound.channels <= 1) return sound.samples;
  std::vector<int16_t> mono(sound.Frames());
  for (size_t i = 0; i < mono.size(); ++i) {
    int sum = 0;
    for (size_t c = 0; c < sound.channels; ++c) sum += sound.samples[i * sound.channels + c];
    mono[i] = static_cast<int16_t>(sum / sound.channels);
  }
  return mono;
}

}  // namespace qir::platform
