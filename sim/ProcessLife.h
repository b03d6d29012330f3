// Whether a process the simulator recorded still runs. A pid alone can be
// taken by another process once its own has ended; the pid with the
// process's start time names one process for good.
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace qir::sim {

// The start time of a running process in clock ticks since boot (its
// /proc/PID/stat field), or 0 when no process has that pid or it has
// ended and waits to be reaped.
uint64_t ProcessStartTime(pid_t pid);

// True while the process `pid` that started at `startTime` runs.
bool ProcessAlive(pid_t pid, uint64_t startTime);

}  // namespace qir::sim
