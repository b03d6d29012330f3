// Waits that end when they were asked to. Linux lets a sleeping thread wake
// up to 50 µs late (its timer slack) so that wake-ups bunch together; the
// procedures pace the box with hundreds of short pauses and reads that run
// their whole time-out, and there the slack adds up. 1 ns is the least the
// kernel takes.
#pragma once

#include <sys/prctl.h>

namespace qir::platform {

// Once per thread, before its first timed wait.
inline void KeepWaitsPrecise() {
  thread_local const bool set = ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL) == 0;
  static_cast<void>(set);
}

}  // namespace qir::platform
