// What one telephone line of a box makes of the sound it hears: caller
// numbers from DTMF (the digits, ended by the key C) and from caller-ID
// FSK (the message's number). A line can be deaf to either.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "CallerIdFsk.h"
#include "Dtmf.h"

namespace qir::sim {

struct LineEars {
  bool fsk = true;
  bool dtmf = true;
};

class LineListener {
 public:
  LineListener(uint32_t rate, LineEars ears = {});
  // Numbers completed by these samples are appended to `numbers`.
  void Hear(const int16_t* samples, size_t count, std::vector<std::string>& numbers);
  // The sound stopped: whatever was half heard is dropped.
  void Reset();
  uint32_t Rate() const { return rate_; }

 private:
  void TakeKey(char key, std::vector<std::string>& numbers);

  uint32_t rate_;
  LineEars ears_;
  DtmfDecoder dtmf_;
  FskDecoder fsk_;
  std::string digits_;
  uint64_t samplesSinceKey_ = 0;
};

}  // namespace qir::sim
