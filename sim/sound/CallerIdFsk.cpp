// Caller-ID FSK: message builders, a phase-continuous modulator and a
// receiver of one-bit correlators with an asynchronous character framer.
#include "CallerIdFsk.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <complex>

namespace qir::sim {

namespace {

constexpr double kMarkHz[2] = {1200, 1300};   // Bell 202, V.23
constexpr double kSpaceHz[2] = {2200, 2100};  // Bell 202, V.23
constexpr int kMinSeizureBits = 100;
constexpr int kMinMarkBits = 55;       // 80 - 25, EN 300 659-1's shortest mark signal
constexpr int kMaxGapBits = 40;        // idle mark allowed between characters
constexpr int kMaxWaitBits = 400;      // from mark signal to the first character
constexpr double kMinLevelDbm0 = -45;  // 31.5 dB below the nominal -13.5 dBm0

bool AllDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<uint8_t> Finish(uint8_t type, std::vector<uint8_t> body) {
  std::vector<uint8_t> m;
  m.reserve(body.size() + 3);
  m.push_back(type);
  m.push_back(static_cast<uint8_t>(body.size()));
  m.insert(m.end(), body.begin(), body.end());
  m.push_back(CallerIdChecksum(m.data(), m.size()));
  return m;
}

void AppendParameter(std::vector<uint8_t>& body, uint8_t type, std::string_view value) {
  body.push_back(type);
  body.push_back(static_cast<uint8_t>(value.size()));
  body.insert(body.end(), value.begin(), value.end());
}

std::optional<std::string> MdmfNumber(const uint8_t* p, size_t size) {
  for (size_t at = 0; at + 2 <= size;) {
    uint8_t type = p[at], length = p[at + 1];
    if (at + 2 + length > size) return std::nullopt;
    std::string value(p + at + 2, p + at + 2 + length);
    if (type == kMdmfNumber && AllDigits(value)) return value;
    at += 2 + size_t{length};
  }
  return std::nullopt;
}

}  // namespace

uint8_t CallerIdChecksum(const uint8_t* bytes, size_t size) {
  unsigned sum = 0;
  for (size_t i = 0; i < size; ++i) sum += bytes[i];
  return static_cast<uint8_t>(0x100 - (sum & 0xFF));
}

std::vector<uint8_t> SdmfMessage(std::string_view number, std::string_view dateTime) {
  std::vector<uint8_t> body(dateTime.begin(), dateTime.end());
  body.insert(body.end(), number.begin(), number.end());
  return Finish(kSdmfType, body);
}

std::vector<uint8_t> MdmfMessage(std::string_view number, std::string_view dateTime) {
  std::vector<uint8_t> body;
  AppendParameter(body, kMdmfDateTime, dateTime);
  AppendParameter(body, kMdmfNumber, number);
  return Finish(kMdmfType, body);
}

std::optional<std::string> NumberOfMessage(const std::vector<uint8_t>& m) {
  if (m.size() < 3 || m.size() != 3 + size_t{m[1]}) return std::nullopt;
  if (CallerIdChecksum(m.data(), m.size() - 1) != m.back()) return std::nullopt;
  const uint8_t* body = m.data() + 2;
  size_t size = m[1];
  if (m[0] == kSdmfType) {
    if (size < 8) return std::nullopt;
    std::string number(body + 8, body + size);
    if (AllDigits(number)) return number;
    return std::nullopt;  // "O" (out of area) or "P" (private)
  }
  if (m[0] == kMdmfType) return MdmfNumber(body, size);
  return std::nullopt;
}

Samples FskSignal(const std::vector<uint8_t>& message, FskModulation modulation, uint32_t rate,
                  const FskTiming& t) {
  std::vector<bool> bits;
  for (int i = 0; i < t.seizureBits; ++i) bits.push_back(i % 2 == 1);
  bits.insert(bits.end(), static_cast<size_t>(std::max(0, t.markBits)), true);
  for (uint8_t byte : message) {
    bits.push_back(false);
    for (int b = 0; b < 8; ++b) bits.push_back((byte >> b) & 1);
    bits.push_back(true);
  }
  bits.insert(bits.end(), static_cast<size_t>(std::max(0, t.trailingMarkBits)), true);

  int m = modulation == FskModulation::Bell202 ? 0 : 1;
  double peak = PeakOfDbm0(t.dbm0), phase = 0;
  size_t total = static_cast<size_t>(std::ceil(bits.size() * rate / kFskBaud));
  Samples out(total);
  for (size_t n = 0; n < total; ++n) {
    size_t b = std::min(bits.size() - 1, static_cast<size_t>(n * kFskBaud / rate));
    out[n] = Clip(peak * std::sin(phase));
    phase = std::fmod(phase + 2 * kPi * (bits[b] ? kMarkHz[m] : kSpaceHz[m]) / rate, 2 * kPi);
  }
  return out;
}

// The signal mixed down by one frequency and summed over the last bit.
struct FskDecoder::Correlator {
  double w;
  std::vector<std::complex<double>> ring;
  std::complex<double> sum;
  size_t at = 0;

  Correlator(double hz, uint32_t rate, size_t window) : w(2 * kPi * hz / rate), ring(window) {}

  double Push(double x, uint64_t n) {
    std::complex<double> v = x * std::polar(1.0, -std::fmod(w * static_cast<double>(n), 2 * kPi));
    sum += v - ring[at];
    ring[at] = v;
    at = (at + 1) % ring.size();
    // Sums kept by adding and taking away drift; start afresh now and then.
    if (at == 0) {
      sum = 0;
      for (const auto& r : ring) sum += r;
    }
    return std::norm(sum);
  }
  void Clear() {
    std::fill(ring.begin(), ring.end(), std::complex<double>{});
    sum = 0;
    at = 0;
  }
};

FskDecoder::FskDecoder(uint32_t rate)
    : bit_(rate / kFskBaud),
      window_(std::max<size_t>(2, static_cast<size_t>(std::lround(rate / kFskBaud)))) {
  for (double hz : {kMarkHz[0], kMarkHz[1], kSpaceHz[0], kSpaceHz[1]})
    correlators_.emplace_back(hz, rate, window_);
}

FskDecoder::~FskDecoder() = default;
FskDecoder::FskDecoder(FskDecoder&&) noexcept = default;
FskDecoder& FskDecoder::operator=(FskDecoder&&) noexcept = default;

void FskDecoder::Reset() {
  for (Correlator& c : correlators_) c.Clear();
  lastMark_ = true;
  changedFor_ = 0;
  recent_.fill(0);
  lastEdge_ = static_cast<double>(n_);
  quietSamples_ = 0;
  Rearm();
}

void FskDecoder::Rearm() {
  state_ = State::Hunt;
  alternations_ = 0;
  seized_ = false;
  message_.clear();
}

double FskDecoder::Demodulate(double x, bool& carrier) {
  double p[4];
  for (size_t i = 0; i < 4; ++i) p[i] = correlators_[i].Push(x, n_);
  double mark = std::max(p[0], p[1]), space = std::max(p[2], p[3]);
  double amplitude = 2 * std::sqrt(std::max(mark, space)) / static_cast<double>(window_);
  carrier = amplitude >= PeakOfDbm0(kMinLevelDbm0);
  return carrier ? (mark - space) / (mark + space) : 0;
}

double FskDecoder::Discriminator(double at) const {
  double ago = static_cast<double>(n_) - at;
  if (ago <= 0) return recent_[n_ % kRecent];
  size_t whole = static_cast<size_t>(std::floor(ago));
  if (whole + 1 >= kRecent) return recent_[(n_ - (kRecent - 1)) % kRecent];
  double later = recent_[(n_ - whole) % kRecent], earlier = recent_[(n_ - whole - 1) % kRecent];
  double f = ago - static_cast<double>(whole);
  return later + (earlier - later) * f;
}

void FskDecoder::Feed(const int16_t* samples, size_t count, std::vector<std::string>& numbers) {
  for (size_t i = 0; i < count; ++i, ++n_) {
    bool carrier;
    recent_[n_ % kRecent] = Demodulate(samples[i], carrier);
    bool mark = recent_[n_ % kRecent] > 0;
    if (!carrier) {
      if (++quietSamples_ > 2 * bit_) Rearm();
      continue;
    }
    quietSamples_ = 0;
    Track(mark, numbers);
  }
}

void FskDecoder::Track(bool raw, std::vector<std::string>& numbers) {
  double now = static_cast<double>(n_);
  // Noise makes the decision flicker where the tone changes: a change
  // counts once it has held for a quarter bit, from where it began.
  changedFor_ = raw != lastMark_ ? changedFor_ + 1 : 0;
  bool edge = changedFor_ >= std::max(1.0, bit_ / 4);
  bool mark = edge ? raw : lastMark_;
  // Where the discriminator crossed zero, between two samples.
  double first = now - (changedFor_ - 1);
  double before = Discriminator(first - 1), after = Discriminator(first);
  double edgeAt = first - 1 + (before != after ? before / (before - after) : 1.0);
  double interval = (edge ? edgeAt : now) - lastEdge_;
  if (edge) {
    lastEdge_ = edgeAt;
    lastMark_ = mark;
    changedFor_ = 0;
  }
  switch (state_) {
    case State::Hunt:
      if (edge) {
        alternations_ = interval > 0.5 * bit_ && interval < 1.5 * bit_ ? alternations_ + 1 : 1;
        if (alternations_ >= kMinSeizureBits) seized_ = true;
      } else if (seized_ && mark && interval >= kMinMarkBits * bit_) {
        state_ = State::Armed;
      }
      return;
    case State::Armed:
      if (edge && !mark) {
        // The discriminator crosses zero once the correlator window is half
        // into the start bit; bit k fills the window k + 1 bits after that,
        // less half a window.
        byteStart_ = edgeAt;
        bitIndex_ = 0;
        shift_ = 0;
        state_ = State::Byte;
      } else if (!edge && interval > (message_.empty() ? kMaxWaitBits : kMaxGapBits) * bit_) {
        Rearm();
      }
      return;
    case State::Byte:
      double at = byteStart_ + bit_ * (bitIndex_ + 1) - window_ / 2.0;
      if (now < std::ceil(at)) return;
      mark = Discriminator(at) > 0;  // the correlator has just taken in this whole bit
      if (bitIndex_ == 0 && mark) {
        state_ = State::Armed;  // a glitch, not a start bit
      } else if (bitIndex_ >= 1 && bitIndex_ <= 8) {
        shift_ = static_cast<uint16_t>(shift_ | (mark ? 1u : 0u) << (bitIndex_ - 1));
      } else if (bitIndex_ == 9) {
        if (!mark) {
          Rearm();  // framing error: no stop bit
          return;
        }
        ByteDone(static_cast<uint8_t>(shift_), numbers);
        return;
      }
      ++bitIndex_;
      return;
  }
}

void FskDecoder::ByteDone(uint8_t byte, std::vector<std::string>& numbers) {
  state_ = State::Armed;
  if (message_.empty() && byte != kSdmfType && byte != kMdmfType) return;
  message_.push_back(byte);
  if (message_.size() < 2 || message_.size() < 3 + size_t{message_[1]}) return;
  if (auto number = NumberOfMessage(message_)) numbers.push_back(*number);
  Rearm();
}

}  // namespace qir::sim
