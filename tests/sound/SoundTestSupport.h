// What the sound suites share: what a line makes of a sound, and noise.
#pragma once

#include <random>
#include <string>
#include <vector>

#include "LineListener.h"

namespace qir::test {

// Every number one listener finds in `samples`, fed in blocks of 20 ms.
inline std::vector<std::string> NumbersHeard(const sim::Samples& samples, uint32_t rate,
                                             sim::LineEars ears = {}) {
  sim::LineListener line(rate, ears);
  std::vector<std::string> numbers;
  size_t block = rate / 50;
  for (size_t at = 0; at < samples.size(); at += block)
    line.Hear(samples.data() + at, std::min(block, samples.size() - at), numbers);
  return numbers;
}

// The samples with white Gaussian noise added, its RMS `rmsDbfs` relative
// to full scale; a fixed seed keeps every run the same.
inline sim::Samples WithNoise(const sim::Samples& in, double rmsDbfs, unsigned seed = 1) {
  std::mt19937 gen(seed);
  std::normal_distribution<double> noise(0.0, 32768.0 * std::pow(10.0, rmsDbfs / 20.0));
  sim::Samples out(in.size());
  for (size_t i = 0; i < in.size(); ++i) out[i] = sim::Clip(in[i] + noise(gen));
  return out;
}

}  // namespace qir::test
