// qirtool capture's watch over a running capture: the decoded lines go to
// the console as they are queued, and none is left behind when it ends.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

#include "UnitDebugLogic.h"

namespace qir::tool {

// Every queued line, an empty one as much as any, after its time of
// display ("HH:MM:SS.mmm" and two blanks).
void PrintDebugLines(std::FILE* out);

struct TCaptureEnd {
  std::string error;  // the capture thread's, empty when none
  double seconds = 0;
};

// Prints the queue every 100 ms while the capture thread runs and goOn()
// holds, then closes the session, whose thread has queued its last lines by
// then, and prints those too.
TCaptureEnd WatchCapture(TDebugSession& session, const std::function<bool()>& goOn, std::FILE* out);

}  // namespace qir::tool
