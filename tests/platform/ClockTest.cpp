// The clock: each back-end's system clock, and the one installed in its
// place.
#include <gtest/gtest.h>

#include <cstdint>

#include "Backend.h"
#include "qir/platform/Clock.h"
#include "qir/test/VirtualClock.h"

namespace qir::test {
namespace {

namespace pf = qir::platform;

TEST(SystemClock, CountsMillisecondsIn64BitsWithTheTickCountTheirLowBits) {
  pf::IClock& c = pf::SystemClock();
  // A tick count read between two readings lies between their low 32 bits.
  for (int i = 0; i < 1000; ++i) {
    const uint64_t before = c.NowMs();
    const uint32_t tick = c.TickCount();
    const uint64_t after = c.NowMs();
    ASSERT_LE(before, after);
    ASSERT_LE(static_cast<uint32_t>(tick - static_cast<uint32_t>(before)),
              static_cast<uint32_t>(after - before));
  }
  // A sleep moves it on by the sleep, to within the timer's tick (Windows
  // counts in steps of 10 to 16 ms).
  const PerBackend<uint64_t> step{1, 16};
  const uint64_t start = c.NowMs();
  c.Sleep(50);
  const uint64_t slept = c.NowMs() - start;
  EXPECT_GE(slept + step.Here(), 50u);
}

TEST(SystemClock, AnInstalledClockTakesItsPlaceUntilRemoved) {
  VirtualClock virtualClock;
  {
    ScopedClock scoped{virtualClock};
    // Past the tick count's wrap: the tick count starts again, the
    // milliseconds go on.
    virtualClock.Advance(0xFFFFFFFFu);
    virtualClock.Advance(11);
    EXPECT_EQ(pf::Clock().NowMs(), (uint64_t{1} << 32) + 10);
    EXPECT_EQ(pf::Clock().TickCount(), 10u);
    pf::Clock().Sleep(5);
    EXPECT_EQ(pf::Clock().NowMs(), (uint64_t{1} << 32) + 15);
  }
  EXPECT_EQ(&pf::Clock(), &pf::SystemClock());
}

}  // namespace
}  // namespace qir::test
