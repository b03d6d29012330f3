// The simulated boxes' ears: Unix datagram sockets under the prefix, and
// the datagrams that carry the sound there.
#include "qir/platform/linux/SoundInlet.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "linux/InletAddress.h"
#include "qir/platform/Paths.h"

namespace qir::platform {

namespace {

// Packs a sound packet into one datagram, checks and unpacks it again, and makes the Unix sockets
// it travels through. Every datagram has the same fixed header: magic at byte 0, kind at 4, stream
// at 8, rate at 12, sequence at 16, then 16-bit samples from byte 20. Encoder and decoder must
// change together. InletAddress::Set works out the socket address from a folder and file name, and
// BindSoundInlet binds through it.
constexpr char kMagic[4] = {'Q', 'I', 'R', 'S'};
constexpr size_t kHeader = 20;

// Low byte first on any host: 0x00012345 goes out as 45 23 01 00.
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// The top byte is widened before its shift, since 0x80 or more would run into an int's sign bit.
uint32_t Get32(const uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

std::vector<uint8_t> EncodeSoundPacket(const SoundPacket& packet) {
  std::vector<uint8_t> out(kMagic, kMagic + 4);
  out.push_back(static_cast<uint8_t>(packet.kind));
  // Three zero bytes bring the stream number to offset 8; the decoder does not look at them.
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

// `out` may be partly filled when this returns false, as the rate is checked after it is stored.
bool DecodeSoundPacket(const uint8_t* data, size_t size, SoundPacket& out) {
  // The size test comes first, so the reads below stay inside the data. 24 bytes hold two samples;
  // 23 are refused.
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

InletAddress::~InletAddress() {
  if (folder_ >= 0) ::close(folder_);
}

InletAddress::InletAddress(InletAddress&& other) noexcept
    : addr_(other.addr_), folder_(other.folder_) {
  // The descriptor now has one owner, so the moved-from object's destructor does not close it.
  other.folder_ = -1;
}

bool InletAddress::Set(const std::string& folder, const std::string& file) {
  addr_ = {};
  addr_.sun_family = AF_UNIX;
  std::string path = folder + "/" + file;
  // The path and its final zero must fit in sun_path. A longer one goes through the open folder's
  // /proc/self/fd entry, which works only while folder_ stays open.
  if (path.size() >= sizeof addr_.sun_path) {
    if (folder_ < 0) folder_ = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder_ < 0) return false;
    path = "/proc/self/fd/" + std::to_string(folder_) + "/" + file;
    if (path.size() >= sizeof addr_.sun_path) return false;
  }
  std::memcpy(addr_.sun_path, path.c_str(), path.size() + 1);
  return true;
}

std::string SoundInletFolder() { return QirPrefix() + "/" + kSoundInletSubfolder; }

// Returns a bound descriptor that the caller must close, or -1.
int BindSoundInlet(const std::string& folder, const std::string& name) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  std::string file = name + ".sock";
  InletAddress address;
  if (ec || !address.Set(folder, file)) return -1;
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // A box that ended without cleaning up left its socket file behind.
  std::filesystem::remove(folder + "/" + file, ec);
  // bind refuses a path that already exists, hence the removal first.
  if (::bind(fd, address.Get(), address.Length()) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace qir::platform
