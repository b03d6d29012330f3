// Data replies of the box's debug stream built from side values, for the
// tests of the decoder, the preview and the capture.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qir::test {

// One group of four words per side value; every sample is `sample`
// (offset binary, 2048 is zero).
inline std::vector<uint8_t> GroupsOf(const std::vector<uint16_t>& sides, uint16_t sample = 2048) {
  std::vector<uint8_t> r;
  for (uint16_t side : sides)
    for (int k = 0; k < 4; ++k) {
      const uint16_t word =
          static_cast<uint16_t>(((side >> (12 - 4 * k)) & 0xF) << 12 | (sample & 0x0FFF));
      r.push_back(static_cast<uint8_t>(word));
      r.push_back(static_cast<uint8_t>(word >> 8));
    }
  return r;
}

inline uint16_t TextSide(unsigned code) { return static_cast<uint16_t>(0x4000 | (code & 0x0FFF)); }
inline uint16_t MeasurementSide(unsigned value) {
  return static_cast<uint16_t>(0x8000 | (value & 0x3FFF));
}

// The text groups of a string.
inline std::vector<uint16_t> TextSides(const std::string& text) {
  std::vector<uint16_t> sides;
  for (unsigned char c : text) sides.push_back(TextSide(c));
  return sides;
}

inline std::vector<uint8_t> TextReply(const std::string& text) { return GroupsOf(TextSides(text)); }

}  // namespace qir::test
