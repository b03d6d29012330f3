// Serves one simulated box on the USB path: the Linux libusbK library of
// this project finds it in the prefix and talks to it.
#pragma once

#include <atomic>
#include <string>

#include "BoxModel.h"

namespace qirsim {

// Blocks until `stop` is set. Returns 0 on a clean stop, non-zero with a
// message on stderr when the box cannot be served.
int RunUsbBox(BoxModel& box, const std::string& prefix, std::atomic<bool>& stop);

}  // namespace qirsim
