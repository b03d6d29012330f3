// The sound player: what it refuses, the sound card through ALSA, and the
// simulated boxes' inlet with its pacing and its stop at a new sound.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "TestRecordings.h"
#include "WavWriter.h"
#include "qir/platform/Error.h"
#include "qir/platform/Sound.h"
#include "qir/platform/linux/SoundInlet.h"
#include "qir/test/TempDir.h"

namespace qir::test {
namespace {

using platform::SoundPacket;
using Clock = std::chrono::steady_clock;

// An ALSA configuration of our own whose default output is `pcm`.
class AlsaOutput {
 public:
  explicit AlsaOutput(const std::string& pcm) {
    SetEnv("ALSA_CONFIG_PATH", dir_.WriteText("asound.conf", "pcm.!default { " + pcm + " }\n"));
  }
  ~AlsaOutput() {
    platform::StopSound();
    SetEnv("ALSA_CONFIG_PATH", "");
  }

 private:
  TempDir dir_;
};

// A test's own inlet in the prefix, as a box would bind it.
class Inlet {
 public:
  explicit Inlet(const std::string& name)
      : fd_(platform::BindSoundInlet(platform::SoundInletFolder(), name)) {}
  ~Inlet() {
    platform::StopSound();
    if (fd_ >= 0) ::close(fd_);
  }
  bool Ok() const { return fd_ >= 0; }

  // The next datagram within `ms`; false when none came.
  bool Next(SoundPacket& packet, int ms = 2000) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return false;
    std::vector<uint8_t> buf(65536);
    ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
    return n > 0 && platform::DecodeSoundPacket(buf.data(), static_cast<size_t>(n), packet);
  }

 private:
  int fd_;
};

sim::Samples Tone(uint32_t rate, double ms) {
  sim::Samples s(static_cast<size_t>(rate * ms / 1000));
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<int16_t>(1000 * std::sin(i * 0.3));
  return s;
}

struct Refused {
  const char* name;
  std::string (*make)(const TempDir& dir);  // the path to play
  const char* alsaOutput;
  platform::ErrorKind kind;
};

const Refused kRefused[] = {
    {"MissingFile", [](const TempDir& d) { return d / "missing.wav"; }, "type null",
     platform::ErrorKind::NotFound},
    {"Text",
     [](const TempDir& d) { return d.WriteText("text.wav", "RIFF but not really a sound"); },
     "type null", platform::ErrorKind::Other},
    {"Folder", [](const TempDir& d) { return d.Path().string(); }, "type null",
     platform::ErrorKind::Other},
    {"NoSamples", [](const TempDir& d) { return d.Write("empty.wav", sim::EncodeWav({}, 8000)); },
     "type null", platform::ErrorKind::Other},
    {"NoOutputDevice",
     [](const TempDir& d) { return d.Write("tone.wav", sim::EncodeWav(Tone(8000, 100), 8000)); },
     "type hw card QirNoSuchCard", platform::ErrorKind::NotFound},
};

class PlayerRefuses : public ::testing::TestWithParam<Refused> {};

TEST_P(PlayerRefuses, WithTheReason) {
  TempPrefix prefix;
  AlsaOutput output(GetParam().alsaOutput);
  EXPECT_FALSE(platform::PlayWavFile(GetParam().make(prefix)));
  EXPECT_EQ(platform::LastError().kind, GetParam().kind) << platform::LastError().text;
}

INSTANTIATE_TEST_SUITE_P(Player, PlayerRefuses, ::testing::ValuesIn(kRefused),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Player, PlaysToTheCardWithNoBoxListening) {
  TempPrefix prefix;
  AlsaOutput output("type null");
  std::string wav = prefix.Write("tone.wav", sim::EncodeWav(Tone(8000, 300), 8000));
  EXPECT_TRUE(platform::PlayWavFile(wav));
  EXPECT_TRUE(platform::PlayWavFile(wav));  // replaces the one playing
  platform::StopSound();
  platform::StopSound();  // nothing playing: nothing happens
}

TEST(Player, AStaleInletIsNoBox) {
  TempPrefix prefix;
  AlsaOutput output("type hw card QirNoSuchCard");
  { Inlet gone("GONE"); }  // its file stays, nobody reads it
  std::string wav = prefix.Write("tone.wav", sim::EncodeWav(Tone(8000, 100), 8000));
  EXPECT_FALSE(platform::PlayWavFile(wav));
}

// One box's datagrams of one sound, read as a box reads them: at once.
struct Received {
  std::vector<SoundPacket> packets;
  std::vector<Clock::time_point> times;
};

Received Receive(Inlet& inlet, int quietMs) {
  Received r;
  SoundPacket p;
  while (inlet.Next(p, quietMs)) {
    r.packets.push_back(p);
    r.times.push_back(Clock::now());
    if (p.kind == SoundPacket::Kind::End) break;
  }
  return r;
}

TEST(Player, SendsTheSoundToTheBoxesInRealTime) {
  TempPrefix prefix;
  AlsaOutput output("type hw card QirNoSuchCard");  // a box listening needs no card
  Inlet a("A"), b("B");
  ASSERT_TRUE(a.Ok() && b.Ok());
  sim::Samples tone = Tone(16000, 200);
  ASSERT_TRUE(platform::PlayWavFile(prefix.Write("tone.wav", sim::EncodeWav(tone, 16000))));
  auto atB = std::async(std::launch::async, [&] { return Receive(b, 2000); });
  for (const Received& r : {Receive(a, 2000), atB.get()}) {
    ASSERT_GE(r.packets.size(), 3u);
    EXPECT_EQ(r.packets.front().kind, SoundPacket::Kind::Start);
    EXPECT_EQ(r.packets.front().rate, 16000u);
    EXPECT_EQ(r.packets.back().kind, SoundPacket::Kind::End);
    sim::Samples got;
    for (size_t i = 1; i + 1 < r.packets.size(); ++i) {
      EXPECT_EQ(r.packets[i].kind, SoundPacket::Kind::Samples);
      EXPECT_EQ(r.packets[i].sequence, i - 1);
      got.insert(got.end(), r.packets[i].samples.begin(), r.packets[i].samples.end());
    }
    EXPECT_EQ(got, tone);
    // Ten blocks of 20 ms: the last leaves about 180 ms after the first.
    // Without pacing all ten would leave at once.
    EXPECT_GE(r.times[r.times.size() - 2] - r.times[1], std::chrono::milliseconds(150));
  }
}

TEST(Player, ANewSoundStopsTheOneAtEveryBox) {
  TempPrefix prefix;
  AlsaOutput output("type hw card QirNoSuchCard");
  Inlet a("A"), b("B");
  std::string longWav = prefix.Write("long.wav", sim::EncodeWav(Tone(8000, 5000), 8000));
  std::string shortWav = prefix.Write("short.wav", sim::EncodeWav(Tone(8000, 40), 8000));
  ASSERT_TRUE(platform::PlayWavFile(longWav));
  SoundPacket p;
  ASSERT_TRUE(a.Next(p));
  uint32_t first = p.stream;
  ASSERT_TRUE(a.Next(p));  // the long sound is under way
  ASSERT_TRUE(platform::PlayWavFile(shortWav));
  auto atB = std::async(std::launch::async, [&] { return Receive(b, 500); });
  Received atA = Receive(a, 500);
  Received second = Receive(a, 500);  // the short sound, after the long one's End
  for (const Received& r : {atA, atB.get()}) {
    ASSERT_FALSE(r.packets.empty());
    EXPECT_EQ(r.packets.back().kind, SoundPacket::Kind::End);
    EXPECT_EQ(r.packets.back().stream, first);
    // Stopped well before its 250 blocks.
    EXPECT_LT(r.packets.size(), 100u);
  }
  ASSERT_GE(second.packets.size(), 2u);
  EXPECT_EQ(second.packets.front().kind, SoundPacket::Kind::Start);
  EXPECT_NE(second.packets.front().stream, first);
  EXPECT_EQ(second.packets.back().kind, SoundPacket::Kind::End);
}

TEST(Player, ACallThatCannotStartStillEndsTheSoundPlaying) {
  TempPrefix prefix;
  AlsaOutput output("type hw card QirNoSuchCard");
  Inlet a("A");
  ASSERT_TRUE(
      platform::PlayWavFile(prefix.Write("long.wav", sim::EncodeWav(Tone(8000, 5000), 8000))));
  SoundPacket p;
  ASSERT_TRUE(a.Next(p));
  EXPECT_FALSE(platform::PlayWavFile(prefix / "missing.wav"));
  Received rest = Receive(a, 500);
  ASSERT_FALSE(rest.packets.empty());
  EXPECT_EQ(rest.packets.back().kind, SoundPacket::Kind::End);
  EXPECT_LT(rest.packets.size(), 100u);
}

}  // namespace
}  // namespace qir::test
