// Mono 16-bit PCM WAV writer.
#include "WavWriter.h"

#include <fstream>

namespace qir::sim {

namespace {

void Put(std::vector<uint8_t>& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Put(std::vector<uint8_t>& out, const char* tag) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(tag[i]));
}

}  // namespace

std::vector<uint8_t> EncodeWav(const Samples& mono, uint32_t rate) {
  uint32_t dataBytes = static_cast<uint32_t>(mono.size() * 2);
  std::vector<uint8_t> out;
  Put(out, "RIFF");
  Put(out, 36 + dataBytes, 4);
  Put(out, "WAVE");
  Put(out, "fmt ");
  Put(out, 16, 4);
  Put(out, 1, 2);  // PCM
  Put(out, 1, 2);  // mono
  Put(out, rate, 4);
  Put(out, rate * 2, 4);  // bytes per second
  Put(out, 2, 2);         // bytes per frame
  Put(out, 16, 2);
  Put(out, "data");
  Put(out, dataBytes, 4);
  for (int16_t s : mono) Put(out, static_cast<uint16_t>(s), 2);
  return out;
}

bool WriteWavFile(const std::string& path, const Samples& mono, uint32_t rate) {
  std::vector<uint8_t> bytes = EncodeWav(mono, rate);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  return static_cast<bool>(out.write(reinterpret_cast<const char*>(bytes.data()),
                                     static_cast<std::streamsize>(bytes.size())));
}

}  // namespace qir::sim
