// DTMF signalling as a telephone sends it and a box's line receiver hears it.
//
// Frequencies (ITU-T Q.23): low group 697, 770, 852, 941 Hz; high group
// 1209, 1336, 1477, 1633 Hz; keys "123A", "456B", "789C", "*0#D" by row.
// Receiver rules (ITU-T Q.24, North American entry): a tone pair of 40 ms
// or more is a digit, one under about 25 ms is not; pauses of 40 ms or more
// separate digits, interruptions of 10 ms or less are bridged; the high
// group may be up to 4 dB above the low group and up to 8 dB below it
// (twist); each frequency within 1.8 % of nominal.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Signal.h"

namespace qir::sim {

inline constexpr double kDtmfLowHz[4] = {697, 770, 852, 941};
inline constexpr double kDtmfHighHz[4] = {1209, 1336, 1477, 1633};
inline constexpr char kDtmfKeys[4][5] = {"123A", "456B", "789C", "*0#D"};

struct DtmfTiming {
  double toneMs = 60;   // Q.24: at least 40 ms
  double pauseMs = 60;  // Q.24: at least 40 ms
  // A telephone sends the high group a little louder than the low group,
  // ahead of the line's loss at high frequencies.
  double lowDbm0 = -9;
  double highDbm0 = -7;
  double frequencyError = 0;  // relative, applied to both tones (0.018 = +1.8 %)
};

bool IsDtmfKey(char key);
// One tone pair per key followed by its pause; keys that are none are
// skipped.
Samples DtmfSignal(std::string_view keys, uint32_t rate, const DtmfTiming& timing = {});

// Finds DTMF keys in a stream of samples at one rate.
class DtmfDecoder {
 public:
  explicit DtmfDecoder(uint32_t rate);
  // Keys recognised in these samples are appended to `keys`, each once per
  // tone, as soon as the tone has lasted long enough.
  void Feed(const int16_t* samples, size_t count, std::string& keys);
  void Reset();

 private:
  char Judge();  // the key the current window holds, or 0
  void Step(char key, std::string& keys);

  uint32_t rate_;
  size_t window_, hop_;
  std::vector<double> ring_;  // the last window_ samples
  std::vector<double> scratch_;
  size_t filled_ = 0, at_ = 0, sinceJudge_ = 0;
  char key_ = 0;     // key of the tone being heard
  int windows_ = 0;  // windows in which it was heard
  int gap_ = 0;      // windows since it was last heard
  bool reported_ = false;
};

}  // namespace qir::sim
