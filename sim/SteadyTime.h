// The time of the real transports (pseudo-terminal and USB): milliseconds on
// the steady clock, which every process of the machine shares.
#pragma once

#include <chrono>
#include <cstdint>

namespace qir::sim {

inline uint64_t SteadyNowMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

}  // namespace qir::sim
