// What reaches the box's ears and the player: any bytes as a WAV file, as
// the player's datagrams, as a caller-ID message, and as raw samples.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "CallerIdFsk.h"
#include "LineListener.h"
#include "qir/platform/Wav.h"
#include "qir/platform/linux/SoundInlet.h"

namespace {

void Listen(const qir::sim::Samples& samples, uint32_t rate) {
  qir::sim::LineListener line(rate);
  std::vector<std::string> numbers;
  // Uneven blocks, as datagrams arrive.
  for (size_t at = 0, step = 1; at < samples.size(); at += step, step = step * 3 % 701 + 1)
    line.Hear(samples.data() + at, std::min(step, samples.size() - at), numbers);
  for (const std::string& n : numbers)
    if (n.empty() || n.find_first_not_of("0123456789") != std::string::npos) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qir::platform::WavSound sound;
  if (qir::platform::ParseWav(data, size, sound)) {
    if (sound.samples.size() % sound.channels) std::abort();
    // Keep a run short: a second of sound is plenty for the receivers.
    auto mono = qir::platform::MonoSamples(sound);
    mono.resize(std::min<size_t>(mono.size(), sound.rate));
    Listen(mono, sound.rate);
  }
  qir::platform::SoundPacket packet;
  if (qir::platform::DecodeSoundPacket(data, size, packet)) {
    auto bytes = qir::platform::EncodeSoundPacket(packet);
    qir::platform::SoundPacket again;
    if (!qir::platform::DecodeSoundPacket(bytes.data(), bytes.size(), again) ||
        again.kind != packet.kind || again.stream != packet.stream ||
        again.samples != packet.samples)
      std::abort();
  }
  auto number = qir::sim::NumberOfMessage(std::vector<uint8_t>(data, data + size));
  if (number && number->empty()) std::abort();
  qir::sim::Samples raw(size / 2);
  for (size_t i = 0; i < raw.size(); ++i)
    raw[i] = static_cast<int16_t>(data[2 * i] | data[2 * i + 1] << 8);
  Listen(raw, 8000);
  return 0;
}
