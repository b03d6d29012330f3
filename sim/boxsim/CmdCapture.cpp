// boxsim capture: a debug file of a simulated box's stream, made at once.
#include "Boxsim.h"

namespace qir::sim::boxsim {

int Capture(Args& a) {
  a.capture.ms = static_cast<uint64_t>(a.size > 0 ? a.size : 10) * 1000;
  if (WriteDebugCapture(a.output, a.capture) == 0) return Fail("cannot write " + a.output);
  return 0;
}

}  // namespace qir::sim::boxsim
