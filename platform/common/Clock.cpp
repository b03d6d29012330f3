#include "qir/platform/Clock.h"

#include <atomic>

namespace qir::platform {

namespace {
std::atomic<IClock*> g_clock{nullptr};
}

IClock& Clock() {
  IClock* c = g_clock.load(std::memory_order_acquire);
  return c ? *c : SystemClock();
}

void SetClock(IClock* clock) { g_clock.store(clock, std::memory_order_release); }

}  // namespace qir::platform
