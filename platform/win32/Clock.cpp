#include "qir/platform/Clock.h"

#include "Win32Api.h"

namespace qir::platform {

namespace {
class Win32Clock : public IClock {
 public:
  uint32_t TickCount() override { return GetTickCount(); }
  uint64_t NowMs() override { return GetTickCount64(); }
  void Sleep(uint32_t ms) override { ::Sleep(ms); }
};
}  // namespace

IClock& SystemClock() {
  static Win32Clock clock;
  return clock;
}

}  // namespace qir::platform
