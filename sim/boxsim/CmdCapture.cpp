// boxsim capture: a debug file of a simulated box's stream, made at once.
#include "Boxsim.h"

namespace qir::sim::boxsim {

int Capture(Args& a) {
  a.capture.ms = static_cast<uint64_t>(a.size > 0 ? a.size : 10) * 1000;
  for (const TCallerBurst& call : a.capture.calls) {
    if (call.line > a.capture.lines)
      return Fail("--call's line " + std::to_string(call.line) + " is not one of the box's " +
                  std::to_string(a.capture.lines) + " lines");
    if (call.ms >= a.capture.ms)
      return Fail("--call at " + std::to_string(call.ms) + " ms is past the stream's end");
  }
  if (WriteDebugCapture(a.output, a.capture) == 0) return Fail("cannot write " + a.output);
  return 0;
}

}  // namespace qir::sim::boxsim
