// spandsp's DTMF and caller-ID (ADSI) receivers as the reference ours are
// measured against: the same samples in, what each one heard out.
#pragma once

#include <spandsp.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qir::test {

inline std::string SpandspDigits(const std::vector<int16_t>& s) {
  std::string digits;
  dtmf_rx_state_t* rx = dtmf_rx_init(
      nullptr,
      [](void* user, const char* d, int n) {
        static_cast<std::string*>(user)->append(d, static_cast<size_t>(n));
      },
      &digits);
  dtmf_rx(rx, s.data(), static_cast<int>(s.size()));
  dtmf_rx_free(rx);
  return digits;
}

// The messages spandsp's receiver passed on, as it gives them.
inline std::vector<std::vector<uint8_t>> SpandspMessages(const std::vector<int16_t>& s, bool v23) {
  std::vector<std::vector<uint8_t>> messages;
  adsi_rx_state_t* rx = adsi_rx_init(
      nullptr, v23 ? ADSI_STANDARD_CLIP : ADSI_STANDARD_CLASS,
      [](void* user, const uint8_t* m, int n) {
        if (n > 0) static_cast<std::vector<std::vector<uint8_t>>*>(user)->emplace_back(m, m + n);
      },
      &messages);
  adsi_rx(rx, s.data(), static_cast<int>(s.size()));
  adsi_rx_free(rx);
  return messages;
}

}  // namespace qir::test
