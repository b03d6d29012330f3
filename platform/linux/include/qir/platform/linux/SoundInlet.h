// Where simulated boxes hear the computer's sound, and the datagrams that
// carry it there (POSIX back-end only): each listening box binds a Unix datagram
// socket $QIR_PREFIX/audio/<name>.sock; the player sends one Start, then
// the mono samples in blocks of kSoundBlockMs paced in real time, then one
// End (also when the sound is stopped or replaced). A box follows the
// stream of the latest Start and ignores blocks of any other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qir::platform {

inline constexpr char kSoundInletSubfolder[] = "audio";  // of the prefix
inline constexpr uint32_t kSoundBlockMs = 20;
inline constexpr size_t kMaxSoundPacketSamples = 192000 * kSoundBlockMs / 1000;

struct SoundPacket {
  enum class Kind : uint8_t { Start = 1, Samples = 2, End = 3 };
  Kind kind = Kind::Start;
  uint32_t stream = 0;           // one playback
  uint32_t rate = 0;             // samples per second
  uint32_t sequence = 0;         // block number within the stream, from 0
  std::vector<int16_t> samples;  // Samples only; mono
};

// "QIRS", kind, 3 zero bytes, stream, rate, sequence (32-bit little-endian
// each), then the samples as 16-bit little-endian values.
std::vector<uint8_t> EncodeSoundPacket(const SoundPacket& packet);
// False for anything that is not such a datagram (wrong magic or kind, odd
// sample bytes, more than kMaxSoundPacketSamples, a rate outside 1000 to
// 192000).
bool DecodeSoundPacket(const uint8_t* data, size_t size, SoundPacket& out);

// $QIR_PREFIX/audio.
std::string SoundInletFolder();
// A socket that receives the datagrams sent to <folder>/<name>.sock, bound
// with the folder made and a stale socket file replaced; -1 when it cannot
// be made. The caller closes it and removes the file.
int BindSoundInlet(const std::string& folder, const std::string& name);

}  // namespace qir::platform
