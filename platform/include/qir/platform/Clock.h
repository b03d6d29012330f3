// Millisecond clock and sleep, replaceable by a virtual clock in tests.
#pragma once

#include <cstdint>

namespace qir::platform {

class IClock {
 public:
  virtual ~IClock() = default;
  // Milliseconds since an arbitrary start; wraps like GetTickCount.
  virtual uint32_t TickCount() = 0;
  // The same milliseconds in 64 bits, which never wrap; monotonic. The
  // tick count is their low 32 bits.
  virtual uint64_t NowMs() = 0;
  virtual void Sleep(uint32_t ms) = 0;
};

IClock& SystemClock();
// The clock everyone uses; the system clock unless a test set another.
IClock& Clock();
// nullptr restores the system clock.
void SetClock(IClock* clock);

}  // namespace qir::platform
