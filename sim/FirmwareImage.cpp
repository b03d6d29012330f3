#include "FirmwareImage.h"

#include <cstring>
#include <limits>
#include <stdexcept>

namespace qir::sim {

HeaderState ParseFirmwareHeader(const uint8_t* data, size_t size, FirmwareHeader& out) {
  size_t magic = std::min(size, kFirmwareMagicSize);
  if (std::memcmp(data, kFirmwareMagic, magic) != 0) return HeaderState::Invalid;
  if (size <= kFirmwareMagicSize) return HeaderState::NeedMore;
  size_t v = data[kFirmwareMagicSize];
  if (v == 0 || v > kMaxFirmwareVersion) return HeaderState::Invalid;
  size_t header = kFirmwareMagicSize + 1 + v + 4;
  size_t textEnd = std::min(size, kFirmwareMagicSize + 1 + v);
  for (size_t i = kFirmwareMagicSize + 1; i < textEnd; ++i)
    if (data[i] == 0) return HeaderState::Invalid;
  if (size < header) return HeaderState::NeedMore;
  const uint8_t* len = data + kFirmwareMagicSize + 1 + v;
  uint32_t length =
      uint32_t(len[0]) | uint32_t(len[1]) << 8 | uint32_t(len[2]) << 16 | uint32_t(len[3]) << 24;
  if (length < header) return HeaderState::Invalid;
  out.version.assign(reinterpret_cast<const char*>(data) + kFirmwareMagicSize + 1, v);
  out.imageLength = length;
  out.headerSize = header;
  return HeaderState::Valid;
}

std::vector<uint8_t> MakeFirmwareImage(const std::string& version, size_t bodySize) {
  if (version.empty() || version.size() > kMaxFirmwareVersion ||
      version.find('\0') != std::string::npos)
    throw std::invalid_argument("the version text must have 1 to 99 bytes and no zero byte");
  size_t header = kFirmwareMagicSize + 1 + version.size() + 4;
  if (bodySize > std::numeric_limits<uint32_t>::max() - header)
    throw std::invalid_argument("the image is too large");
  uint32_t length = static_cast<uint32_t>(header + bodySize);
  std::vector<uint8_t> image(kFirmwareMagic, kFirmwareMagic + kFirmwareMagicSize);
  image.push_back(static_cast<uint8_t>(version.size()));
  image.insert(image.end(), version.begin(), version.end());
  for (int shift = 0; shift < 32; shift += 8)
    image.push_back(static_cast<uint8_t>(length >> shift));
  // Filler that varies with every byte, so a lost or repeated record shows.
  uint32_t x = 0x2545F491u ^ length;
  for (size_t i = 0; i < bodySize; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    image.push_back(static_cast<uint8_t>(x));
  }
  return image;
}

}  // namespace qir::sim
