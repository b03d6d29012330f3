// The sound player: to the simulated boxes in the prefix when any listen,
// otherwise to the sound card through ALSA. One playback at a time, each on
// a thread of its own.
#include "qir/platform/Sound.h"

#include <alsa/asoundlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "common/ErrorRecord.h"
#include "linux/InletAddress.h"
#include "qir/platform/Wav.h"
#include "qir/platform/linux/SoundInlet.h"

namespace qir::platform {

namespace {

using Clock = std::chrono::steady_clock;

// ALSA reports its failures on stderr; the player reports them by its result.
void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}

bool NotAWav() {
  RecordError({ErrorKind::Other, 0, "not a WAV file of PCM samples", ""});
  return false;
}

// ALSA's results are negative errno values; a card that is not there is
// "not found" however ALSA names its absence.
bool NoOutput(int rc) {
  Error e = ErrorFromCode(-rc);
  if (rc == -ENODEV || rc == -ENXIO) e.kind = ErrorKind::NotFound;
  e.text = std::string("no sound output: ") + snd_strerror(rc);
  RecordError(e);
  return false;
}

class Player {
 public:
  ~Player() { Stop(); }

  bool Play(const std::string& path) {
    std::lock_guard<std::mutex> lock(calls_);
    // Every call ends the sound playing, as PlaySound does, also one that
    // then cannot start.
    StopLocked();
    WavSound sound;
    if (::access(path.c_str(), R_OK) != 0) return Fail();
    if (!ReadWavFile(path, sound) || sound.samples.empty()) return NotAWav();
    stop_ = false;
    if (StartToBoxes(sound)) return true;
    return StartToCard(std::move(sound));
  }

  void Stop() {
    std::lock_guard<std::mutex> lock(calls_);
    StopLocked();
  }

 private:
  void StopLocked() {
    {
      std::lock_guard<std::mutex> lock(wake_);
      stop_ = true;
    }
    wakeUp_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  // Sleeps until `when`; false when told to stop first.
  bool WaitUntil(Clock::time_point when) {
    std::unique_lock<std::mutex> lock(wake_);
    return !wakeUp_.wait_until(lock, when, [&] { return stop_.load(); });
  }

  // --- Simulated boxes -------------------------------------------------

  struct Boxes {
    int socket = -1;
    std::vector<InletAddress> addresses;
  };

  void Send(Boxes& boxes, const SoundPacket& packet) {
    std::vector<uint8_t> bytes = EncodeSoundPacket(packet);
    for (const InletAddress& a : boxes.addresses)
      ::sendto(boxes.socket, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL, a.Get(),
               a.Length());
  }

  // The boxes that take a Start now; a socket file without a box behind it
  // refuses it.
  Boxes FindBoxes(const SoundPacket& start) {
    Boxes boxes;
    std::string folder = SoundInletFolder();
    std::error_code ec;
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec))
      if (e.path().extension() == ".sock") files.push_back(e.path().filename().string());
    if (files.empty()) return boxes;
    boxes.socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (boxes.socket < 0) return boxes;
    std::vector<uint8_t> bytes = EncodeSoundPacket(start);
    for (const std::string& file : files) {
      InletAddress a;
      if (!a.Set(folder, file)) continue;
      if (::sendto(boxes.socket, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL, a.Get(),
                   a.Length()) == static_cast<ssize_t>(bytes.size()))
        boxes.addresses.push_back(std::move(a));
    }
    return boxes;
  }

  bool StartToBoxes(const WavSound& sound) {
    SoundPacket start;
    start.kind = SoundPacket::Kind::Start;
    start.stream = NextStream();
    start.rate = sound.rate;
    Boxes boxes = FindBoxes(start);
    if (boxes.addresses.empty()) {
      if (boxes.socket >= 0) ::close(boxes.socket);
      return false;
    }
    thread_ =
        std::thread([this, boxes = std::move(boxes), start, mono = MonoSamples(sound)]() mutable {
          StreamToBoxes(boxes, start, mono);
          ::close(boxes.socket);
        });
    return true;
  }

  // Block k leaves at k blocks' time after the start, so a box hears the
  // sound over its real duration.
  void StreamToBoxes(Boxes& boxes, SoundPacket packet, const std::vector<int16_t>& mono) {
    size_t block = std::max<size_t>(1, size_t{packet.rate} * kSoundBlockMs / 1000);
    Clock::time_point t0 = Clock::now();
    packet.kind = SoundPacket::Kind::Samples;
    for (size_t at = 0; at < mono.size(); at += block) {
      if (!WaitUntil(t0 + std::chrono::milliseconds(kSoundBlockMs) * packet.sequence)) break;
      packet.samples.assign(
          mono.begin() + static_cast<std::ptrdiff_t>(at),
          mono.begin() + static_cast<std::ptrdiff_t>(std::min(mono.size(), at + block)));
      Send(boxes, packet);
      ++packet.sequence;
    }
    // The last block's sound lasts its own time before the line falls silent.
    WaitUntil(t0 + std::chrono::milliseconds(kSoundBlockMs) * packet.sequence);
    packet.kind = SoundPacket::Kind::End;
    packet.samples.clear();
    Send(boxes, packet);
  }

  static uint32_t NextStream() {
    static std::atomic<uint32_t> next{static_cast<uint32_t>(::getpid()) * 2654435761u};
    return ++next;
  }

  // --- Sound card ------------------------------------------------------

  bool StartToCard(WavSound sound) {
    static std::once_flag quiet;
    std::call_once(quiet, [] { snd_lib_error_set_handler(QuietAlsa); });
    snd_pcm_t* pcm = nullptr;
    if (int rc = snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, 0); rc < 0)
      return NoOutput(rc);
    if (int rc = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED,
                                    sound.channels, sound.rate, 1, 100000);
        rc < 0) {
      snd_pcm_close(pcm);
      return NoOutput(rc);
    }
    thread_ = std::thread([this, pcm, sound = std::move(sound)] {
      StreamToCard(pcm, sound);
      snd_pcm_close(pcm);
    });
    return true;
  }

  // Writes of one block each, so a stop waits at most about a block.
  void StreamToCard(snd_pcm_t* pcm, const WavSound& sound) {
    snd_pcm_uframes_t block = std::max<snd_pcm_uframes_t>(1, sound.rate * kSoundBlockMs / 1000);
    snd_pcm_uframes_t frames = sound.Frames(), at = 0;
    while (at < frames && !stop_) {
      snd_pcm_uframes_t n = std::min(block, frames - at);
      snd_pcm_sframes_t done = snd_pcm_writei(pcm, sound.samples.data() + at * sound.channels, n);
      if (done < 0) done = snd_pcm_recover(pcm, static_cast<int>(done), 1);
      if (done < 0) break;
      at += static_cast<snd_pcm_uframes_t>(done);
    }
    // Let what is queued play out unless told to stop.
    snd_pcm_sframes_t delay = 0;
    while (!stop_ && snd_pcm_state(pcm) == SND_PCM_STATE_RUNNING &&
           snd_pcm_delay(pcm, &delay) == 0 && delay > 0)
      WaitUntil(Clock::now() + std::chrono::milliseconds(10));
    snd_pcm_drop(pcm);
  }

  std::mutex calls_;  // one Play or Stop at a time
  std::mutex wake_;
  std::condition_variable wakeUp_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

Player& ThePlayer() {
  static Player player;
  return player;
}

}  // namespace

bool PlayWavFile(const std::string& path) { return ThePlayer().Play(path); }

void StopSound() { ThePlayer().Stop(); }

}  // namespace qir::platform
