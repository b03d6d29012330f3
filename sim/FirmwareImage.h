// The simulated box's firmware image. The box treats the payloads of an
// update as one image and takes its new version from the image's header.
//
// Layout, numbers little-endian:
//   0      4  magic "QFWI"
//   4      1  V, length of the version text, 1 to 99
//   5      V  version text, no zero bytes
//   5+V    4  image length: the whole image in bytes, header included
//   9+V    .  firmware body
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qir::sim {

inline constexpr char kFirmwareMagic[] = "QFWI";
inline constexpr size_t kFirmwareMagicSize = 4;
inline constexpr size_t kMaxFirmwareVersion = 99;
// Enough to hold any header.
inline constexpr size_t kMaxFirmwareHeader = kFirmwareMagicSize + 1 + kMaxFirmwareVersion + 4;

struct FirmwareHeader {
  std::string version;
  uint32_t imageLength = 0;
  size_t headerSize = 0;
};

enum class HeaderState { NeedMore, Invalid, Valid };

// Reads a header from the start of `data`. NeedMore while the bytes so far
// could still begin a valid header.
HeaderState ParseFirmwareHeader(const uint8_t* data, size_t size, FirmwareHeader& out);

// A header for `version` followed by `bodySize` bytes of deterministic
// filler. Throws std::invalid_argument for a version text of 0 or more than
// 99 bytes, or one holding a zero byte.
std::vector<uint8_t> MakeFirmwareImage(const std::string& version, size_t bodySize);

}  // namespace qir::sim
