// Receives the player's datagrams and follows the latest stream: blocks of
// an older stream are a sound that was stopped.
#include "BoxEars.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "SteadyTime.h"
#include "qir/platform/linux/SoundInlet.h"

namespace qir::sim {

namespace {

using qir::platform::SoundPacket;

// When a sound ends the line is silent; the receivers hear that silence
// end what they were in the middle of.
constexpr uint32_t kSilenceAfterMs = 100;

}  // namespace

BoxEars::BoxEars(BoxModel& box, std::string prefix, std::string name)
    : box_(box),
      folder_(prefix + "/" + qir::platform::kSoundInletSubfolder),
      name_(std::move(name)) {}

BoxEars::~BoxEars() { Stop(); }

bool BoxEars::Start(std::string& error) {
  socket_ = qir::platform::BindSoundInlet(folder_, name_);
  struct stat st {};
  if (socket_ < 0 || ::stat(SocketPath().c_str(), &st) != 0) {
    error = "cannot listen for sound at " + SocketPath();
    return false;
  }
  boundInode_ = st.st_ino;
  stop_ = false;
  worker_ = std::thread([this] { Serve(); });
  return true;
}

void BoxEars::Stop() {
  stop_ = true;
  if (worker_.joinable()) worker_.join();
  if (socket_ < 0) return;
  ::close(socket_);
  socket_ = -1;
  // A box of the same name attached since then has bound the path afresh:
  // its socket is not ours to remove.
  struct stat st {};
  if (::stat(SocketPath().c_str(), &st) == 0 && st.st_ino == boundInode_) {
    std::error_code ec;
    std::filesystem::remove(SocketPath(), ec);
  }
}

void BoxEars::Serve() {
  std::vector<uint8_t> buffer(64 + 2 * qir::platform::kMaxSoundPacketSamples);
  bool playing = false;
  uint32_t stream = 0;
  while (!stop_) {
    pollfd p{socket_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    ssize_t n = ::recv(socket_, buffer.data(), buffer.size(), MSG_DONTWAIT);
    SoundPacket packet;
    if (n <= 0 || !qir::platform::DecodeSoundPacket(buffer.data(), static_cast<size_t>(n), packet))
      continue;
    uint64_t now = SteadyNowMs();
    switch (packet.kind) {
      case SoundPacket::Kind::Start:
        box_.SoundStopped(now);
        playing = true;
        stream = packet.stream;
        break;
      case SoundPacket::Kind::Samples:
        if (playing && packet.stream == stream)
          box_.Hear(packet.samples.data(), packet.samples.size(), packet.rate, now);
        break;
      case SoundPacket::Kind::End:
        if (!playing || packet.stream != stream) break;
        std::vector<int16_t> silence(packet.rate * kSilenceAfterMs / 1000);
        box_.Hear(silence.data(), silence.size(), packet.rate, now);
        box_.SoundStopped(now);
        playing = false;
        break;
    }
  }
}

}  // namespace qir::sim
