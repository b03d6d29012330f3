// One line's receivers, and the rule that turns DTMF keys into a number.
#include "LineListener.h"

namespace qir::sim {

namespace {

constexpr size_t kMaxDigits = 20;
constexpr uint32_t kInterDigitTimeoutS = 3;  // a longer silence starts a new number
constexpr char kEndKey = 'C';

}  // namespace

LineListener::LineListener(uint32_t rate, LineEars ears)
    : rate_(rate), ears_(ears), dtmf_(rate), fsk_(rate) {}

void LineListener::Hear(const int16_t* samples, size_t count, std::vector<std::string>& numbers) {
  if (ears_.fsk) fsk_.Feed(samples, count, numbers);
  if (!ears_.dtmf) return;
  std::string keys;
  dtmf_.Feed(samples, count, keys);
  for (char key : keys) TakeKey(key, numbers);
  samplesSinceKey_ += count;
}

void LineListener::TakeKey(char key, std::vector<std::string>& numbers) {
  if (samplesSinceKey_ > uint64_t{kInterDigitTimeoutS} * rate_) digits_.clear();
  samplesSinceKey_ = 0;
  if (key >= '0' && key <= '9') {
    if (digits_.size() < kMaxDigits) digits_.push_back(key);
    else digits_.clear();  // no number is that long: noise
    return;
  }
  if (key == kEndKey && !digits_.empty()) numbers.push_back(digits_);
  digits_.clear();  // the end key, or a key that has no place in a number
}

void LineListener::Reset() {
  dtmf_.Reset();
  fsk_.Reset();
  digits_.clear();
}

}  // namespace qir::sim
