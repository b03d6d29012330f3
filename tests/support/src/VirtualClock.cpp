#include "qir/test/VirtualClock.h"

namespace qir::test {

uint32_t VirtualClock::TickCount() { return static_cast<uint32_t>(Now()); }

void VirtualClock::Sleep(uint32_t ms) { Advance(ms); }

void VirtualClock::Advance(uint32_t ms) {
  uint64_t now;
  std::vector<std::function<void(uint64_t)>> listeners;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    now_ += ms;
    now = now_;
    listeners = listeners_;
  }
  // Outside the lock: a listener may read the time or sleep itself.
  for (auto& l : listeners) l(now);
}

uint64_t VirtualClock::Now() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return now_;
}

void VirtualClock::OnAdvance(std::function<void(uint64_t)> listener) {
  std::lock_guard<std::mutex> lock(mutex_);
  listeners_.push_back(std::move(listener));
}

}  // namespace qir::test
