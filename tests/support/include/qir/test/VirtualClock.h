// A clock that moves only when someone sleeps or advances it, so procedures
// with long fixed pauses run in tests without waiting.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "qir/platform/Clock.h"

namespace qir::test {

class VirtualClock : public platform::IClock {
 public:
  uint32_t TickCount() override;
  uint64_t NowMs() override { return Now(); }
  void Sleep(uint32_t ms) override;  // advances the time by ms
  void Advance(uint32_t ms);
  uint64_t Now() const;
  // Called after every change of the time, with the new time.
  void OnAdvance(std::function<void(uint64_t)> listener);

 private:
  mutable std::mutex mutex_;
  uint64_t now_ = 0;
  std::vector<std::function<void(uint64_t)>> listeners_;
};

// Installs a clock for the life of a scope.
class ScopedClock {
 public:
  explicit ScopedClock(platform::IClock& c) { platform::SetClock(&c); }
  ~ScopedClock() { platform::SetClock(nullptr); }
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;
};

}  // namespace qir::test
