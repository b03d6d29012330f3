// Levels and sample buffers shared by the tone generators and decoders.
// Levels are in dBm0: ITU-T G.711 puts its full-scale sine at +3.14 dBm0
// (A-law), so a 0 dBm0 sine peaks at 10^(-3.14/20) of full scale.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace qir::sim {

using Samples = std::vector<int16_t>;

inline constexpr double kFullScaleDbm0 = 3.14;
inline constexpr double kPi = 3.14159265358979323846;

// Peak of a sine of `dbm0`, in 16-bit sample units.
inline double PeakOfDbm0(double dbm0) {
  return 32767.0 * std::pow(10.0, (dbm0 - kFullScaleDbm0) / 20.0);
}

inline void AppendSilence(Samples& out, uint32_t rate, double ms) {
  out.insert(out.end(), static_cast<size_t>(std::lround(rate * ms / 1000.0)), 0);
}

inline int16_t Clip(double v) {
  return static_cast<int16_t>(std::lround(std::fmax(-32768.0, std::fmin(32767.0, v))));
}

// The samples scaled by `db` (negative is quieter), clipped to 16 bits.
inline Samples Scaled(const Samples& in, double db) {
  double gain = std::pow(10.0, db / 20.0);
  Samples out(in.size());
  for (size_t i = 0; i < in.size(); ++i) out[i] = Clip(in[i] * gain);
  return out;
}

// Goertzel's single-frequency DFT over `n` samples: the peak amplitude of
// the component at `hz` (a full-length sine of peak A gives A).
inline double ToneAmplitude(const double* x, size_t n, double hz, uint32_t rate) {
  double w = 2.0 * kPi * hz / rate, c = 2.0 * std::cos(w), s1 = 0, s2 = 0;
  for (size_t i = 0; i < n; ++i) {
    double s0 = x[i] + c * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  double power = s1 * s1 + s2 * s2 - c * s1 * s2;
  return 2.0 * std::sqrt(std::fmax(power, 0.0)) / static_cast<double>(n);
}

// The mean power of the samples that are not silence (a burst's, without
// the pauses between its tones).
inline double SoundPower(const Samples& s) {
  double sum = 0;
  size_t n = 0;
  for (int16_t v : s)
    if (v) sum += static_cast<double>(v) * v, ++n;
  return n ? sum / static_cast<double>(n) : 0;
}

// White Gaussian noise `snrDb` below the sound's power, added over the
// whole signal; the same seed gives the same noise.
inline Samples WithNoise(const Samples& in, double snrDb, uint32_t seed) {
  std::mt19937 random(seed);
  std::normal_distribution<double> gauss(0, std::sqrt(SoundPower(in) / std::pow(10.0, snrDb / 10)));
  Samples out(in.size());
  for (size_t i = 0; i < in.size(); ++i) out[i] = Clip(in[i] + gauss(random));
  return out;
}

}  // namespace qir::sim
