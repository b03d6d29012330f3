// Writing mono 16-bit PCM WAV files, the form of the test recordings.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Signal.h"

namespace qir::sim {

// RIFF WAVE: "fmt " (PCM, 1 channel, 16 bits, `rate`) and "data".
std::vector<uint8_t> EncodeWav(const Samples& mono, uint32_t rate);
bool WriteWavFile(const std::string& path, const Samples& mono, uint32_t rate);

}  // namespace qir::sim
