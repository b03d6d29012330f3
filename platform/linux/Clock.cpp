#include "qir/platform/Clock.h"

#include <chrono>
#include <thread>

#include "linux/Waits.h"

namespace qir::platform {

namespace {
class PosixClock : public IClock {
 public:
  uint32_t TickCount() override { return static_cast<uint32_t>(NowMs()); }
  uint64_t NowMs() override {
    using namespace std::chrono;
    return static_cast<uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
  }
  void Sleep(uint32_t ms) override {
    KeepWaitsPrecise();
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
};
}  // namespace

IClock& SystemClock() {
  static PosixClock clock;
  return clock;
}

}  // namespace qir::platform
