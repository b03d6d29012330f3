// DTMF generator and a Goertzel receiver over sliding windows.
//
// Each window of 12.75 ms (102 samples at 8 kHz, 78 Hz resolution, enough
// to part 697 from 770 Hz) advances by a quarter window. A window holds a
// key when its strongest low and high tones are loud enough, stand 6 dB
// above the other tones of their group, keep within the twist, and carry
// at least half of the window's power: a window only partly filled by a
// tone fails the last test, so the count of windows measures the tone's
// duration to a few milliseconds. At 8 kHz, tones of 34 ms and more count
// and tones of 32 ms and less do not, whatever their alignment; gaps of
// 12 ms and less are bridged, gaps of 14 ms and more part two keys.
#include "Dtmf.h"

#include <algorithm>
#include <cmath>

namespace qir::sim {

namespace {

constexpr double kWindowMs = 12.75;
constexpr double kMinLevelDbm0 = -38;  // per frequency; far above Q.24's -55 dBm0 "tone off"
constexpr double kMaxHighOverLowDb = 4;
constexpr double kMaxLowOverHighDb = 8;
constexpr double kGroupMarginDb = 6;
constexpr double kMinToneShare = 0.5;
constexpr double kMinToneMs = 30;  // between Q.24's must-reject and must-accept
constexpr double kBridgeMs = 16;   // gaps shorter than this do not end a tone

double Db(double ratio) { return 20.0 * std::log10(std::max(ratio, 1e-12)); }

struct Best {
  int index = 0;
  double amplitude = 0;
  bool clear = true;  // the others of the group lie kGroupMarginDb below
};

Best Strongest(const double* x, size_t n, const double (&hz)[4], uint32_t rate) {
  double a[4];
  Best best;
  for (int i = 0; i < 4; ++i) {
    a[i] = ToneAmplitude(x, n, hz[i], rate);
    if (a[i] > a[best.index]) best.index = i;
  }
  best.amplitude = a[best.index];
  for (int i = 0; i < 4; ++i)
    if (i != best.index && Db(best.amplitude / std::max(a[i], 1e-12)) < kGroupMarginDb)
      best.clear = false;
  return best;
}

bool Locate(char key, int& row, int& col) {
  for (row = 0; row < 4; ++row)
    for (col = 0; col < 4; ++col)
      if (kDtmfKeys[row][col] == key) return true;
  return false;
}

}  // namespace

bool IsDtmfKey(char key) {
  int row, col;
  return Locate(key, row, col);
}

Samples DtmfSignal(std::string_view keys, uint32_t rate, const DtmfTiming& t) {
  Samples out;
  double lowPeak = PeakOfDbm0(t.lowDbm0), highPeak = PeakOfDbm0(t.highDbm0);
  size_t tone = static_cast<size_t>(std::lround(rate * t.toneMs / 1000.0));
  for (char key : keys) {
    int row, col;
    if (!Locate(key, row, col)) continue;
    double wl = 2 * kPi * kDtmfLowHz[row] * (1 + t.frequencyError) / rate;
    double wh = 2 * kPi * kDtmfHighHz[col] * (1 + t.frequencyError) / rate;
    for (size_t n = 0; n < tone; ++n)
      out.push_back(Clip(lowPeak * std::sin(wl * n) + highPeak * std::sin(wh * n)));
    AppendSilence(out, rate, t.pauseMs);
  }
  return out;
}

DtmfDecoder::DtmfDecoder(uint32_t rate)
    : rate_(rate),
      window_(std::max<size_t>(16, static_cast<size_t>(std::lround(rate * kWindowMs / 1000.0)))),
      hop_(std::max<size_t>(1, window_ / 4)),
      ring_(window_),
      scratch_(window_) {}

void DtmfDecoder::Reset() {
  std::fill(ring_.begin(), ring_.end(), 0.0);
  filled_ = at_ = sinceJudge_ = 0;
  key_ = 0;
  windows_ = gap_ = 0;
  reported_ = false;
}

void DtmfDecoder::Feed(const int16_t* samples, size_t count, std::string& keys) {
  for (size_t i = 0; i < count; ++i) {
    ring_[at_] = samples[i];
    at_ = (at_ + 1) % window_;
    filled_ = std::min(filled_ + 1, window_);
    if (++sinceJudge_ < hop_ || filled_ < window_) continue;
    sinceJudge_ = 0;
    Step(Judge(), keys);
  }
}

char DtmfDecoder::Judge() {
  // Oldest sample first.
  std::rotate_copy(ring_.begin(), ring_.begin() + static_cast<std::ptrdiff_t>(at_), ring_.end(),
                   scratch_.begin());
  const double* x = scratch_.data();
  Best low = Strongest(x, window_, kDtmfLowHz, rate_);
  Best high = Strongest(x, window_, kDtmfHighHz, rate_);
  double floor = PeakOfDbm0(kMinLevelDbm0);
  if (low.amplitude < floor || high.amplitude < floor || !low.clear || !high.clear) return 0;
  double twist = Db(high.amplitude / low.amplitude);
  if (twist > kMaxHighOverLowDb || -twist > kMaxLowOverHighDb) return 0;
  double power = 0;
  for (size_t i = 0; i < window_; ++i) power += x[i] * x[i];
  double tonePower = (low.amplitude * low.amplitude + high.amplitude * high.amplitude) / 2;
  if (tonePower < kMinToneShare * power / static_cast<double>(window_)) return 0;
  return kDtmfKeys[low.index][high.index];
}

void DtmfDecoder::Step(char key, std::string& keys) {
  double hopMs = 1000.0 * static_cast<double>(hop_) / rate_;
  if (key && key == key_) {
    ++windows_;
    gap_ = 0;
  } else if (key) {
    key_ = key;
    windows_ = 1;
    gap_ = 0;
    reported_ = false;
  } else if (key_ && ++gap_ * hopMs >= kBridgeMs) {
    key_ = 0;
    windows_ = 0;
  }
  // Windows at least half filled span the tone less half a window.
  double toneMs = (windows_ - 1) * hopMs + kWindowMs / 2;
  if (key_ && !reported_ && windows_ > 0 && toneMs >= kMinToneMs) {
    keys.push_back(key_);
    reported_ = true;
  }
}

}  // namespace qir::sim
