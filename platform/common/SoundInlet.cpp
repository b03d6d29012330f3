// The simulated boxes' sound datagrams: encoding and checking.
#include <cstring>

#include "qir/platform/SoundInlet.h"

namespace qir::platform {

namespace {

constexpr char kMagic[4] = {'Q', 'I', 'R', 'S'};
constexpr size_t kHeader = 20;

void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
uint32_t Get32(const uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

std::vector<uint8_t> EncodeSoundPacket(const SoundPacket& packet) {
  std::vector<uint8_t> out(kMagic, kMagic + 4);
  out.push_back(static_cast<uint8_t>(packet.kind));
  out.insert(out.end(), 3, 0);
  Put32(out, packet.stream);
  Put32(out, packet.rate);
  Put32(out, packet.sequence);
  for (int16_t s : packet.samples) {
    out.push_back(static_cast<uint8_t>(s));
    out.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8));
  }
  return out;
}

bool DecodeSoundPacket(const uint8_t* data, size_t size, SoundPacket& out) {
  if (size < kHeader || std::memcmp(data, kMagic, 4) != 0 || (size - kHeader) % 2) return false;
  uint8_t kind = data[4];
  if (kind < 1 || kind > 3) return false;
  size_t count = (size - kHeader) / 2;
  if (count > kMaxSoundPacketSamples) return false;
  out.kind = static_cast<SoundPacket::Kind>(kind);
  out.stream = Get32(data + 8);
  out.rate = Get32(data + 12);
  out.sequence = Get32(data + 16);
  if (out.rate < 1000 || out.rate > 192000) return false;
  if (out.kind != SoundPacket::Kind::Samples && count) return false;
  out.samples.resize(count);
  for (size_t i = 0; i < count; ++i)
    out.samples[i] = static_cast<int16_t>(data[kHeader + 2 * i] | data[kHeader + 2 * i + 1] << 8);
  return true;
}

}  // namespace qir::platform
