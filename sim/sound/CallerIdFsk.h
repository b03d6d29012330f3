// Caller-ID FSK signalling (on-hook, between the rings) as an exchange
// sends it and a box's line receiver hears it.
//
// Modulation: Bell 202 (Telcordia GR-30-CORE: mark 1200 Hz, space 2200 Hz)
// or ITU-T V.23 (ETSI EN 300 659-1: mark 1300 Hz, space 2100 Hz), both
// 1200 bit/s, phase-continuous. Framing (both standards): a channel
// seizure of 300 alternating bits starting with 0 and ending with 1, a mark
// signal of 180 bits (EN 300 659-1: 180 ± 25, or 80 ± 25 by operator
// option), then the message as asynchronous characters: a start bit
// (space), 8 data bits least significant first, a stop bit (mark).
// Message: type, length of the body, body, checksum, the two's complement
// of the byte sum of everything before it. Types: 0x04 SDMF (body: 8 date
// and time characters "MMDDHHMM", then the number) and 0x80 MDMF (body:
// parameters of type, length, value; type 0x01 date and time, 0x02 the
// calling number, 0x04 the reason it is absent).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Signal.h"

namespace qir::sim {

enum class FskModulation { Bell202, V23 };

inline constexpr double kFskBaud = 1200;
inline constexpr uint8_t kSdmfType = 0x04;
inline constexpr uint8_t kMdmfType = 0x80;
inline constexpr uint8_t kMdmfDateTime = 0x01;
inline constexpr uint8_t kMdmfNumber = 0x02;

struct FskTiming {
  int seizureBits = 300;
  int markBits = 180;
  int trailingMarkBits = 8;  // after the checksum, before the line falls silent
  double dbm0 = -13.5;       // GR-30-CORE's nominal transmit level
};

// Whole messages, checksum included.
std::vector<uint8_t> SdmfMessage(std::string_view number, std::string_view dateTime = "12211230");
std::vector<uint8_t> MdmfMessage(std::string_view number, std::string_view dateTime = "12211230");
// The checksum byte that makes the sum of `bytes` and it zero modulo 256.
uint8_t CallerIdChecksum(const uint8_t* bytes, size_t size);
// The calling number a whole message carries: digits only; nothing when the
// checksum is wrong, the type unknown, the layout broken or the number absent.
std::optional<std::string> NumberOfMessage(const std::vector<uint8_t>& message);

// Seizure, mark, the message's characters, trailing mark.
Samples FskSignal(const std::vector<uint8_t>& message, FskModulation modulation, uint32_t rate,
                  const FskTiming& timing = {});

// Finds caller-ID messages in a stream of samples at one rate. One
// demodulator takes both modulations, as caller-ID receiver chips do: its
// mark band holds 1200 and 1300 Hz, its space band 2100 and 2200 Hz. A
// message counts only after a channel seizure of at least 100 alternating
// bits followed by at least 55 mark bits.
class FskDecoder {
 public:
  explicit FskDecoder(uint32_t rate);
  ~FskDecoder();
  FskDecoder(FskDecoder&&) noexcept;
  FskDecoder& operator=(FskDecoder&&) noexcept;
  // Numbers of the whole, valid messages in these samples are appended.
  void Feed(const int16_t* samples, size_t count, std::vector<std::string>& numbers);
  void Reset();

 private:
  struct Correlator;
  enum class State { Hunt, Armed, Byte };

  // -1 (space) to 1 (mark); 0 without carrier.
  double Demodulate(double x, bool& carrier);
  // The discriminator at a past moment, interpolated between samples.
  double Discriminator(double at) const;
  void Track(bool raw, std::vector<std::string>& numbers);
  void ByteDone(uint8_t byte, std::vector<std::string>& numbers);
  void Rearm();

  double bit_;  // samples per bit
  size_t window_;
  std::vector<Correlator> correlators_;  // mark 1200, 1300; space 2100, 2200
  uint64_t n_ = 0;                       // samples seen
  static constexpr size_t kRecent = 16;
  std::array<double, kRecent> recent_{};  // the discriminator of the last samples
  double lastEdge_ = 0;
  bool lastMark_ = true;
  int changedFor_ = 0;  // samples the decision has differed from lastMark_
  int alternations_ = 0;
  bool seized_ = false;
  int quietSamples_ = 0;
  State state_ = State::Hunt;
  double byteStart_ = 0;
  int bitIndex_ = 0;
  uint16_t shift_ = 0;
  std::vector<uint8_t> message_;
};

}  // namespace qir::sim
