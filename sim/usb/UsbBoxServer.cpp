// Placeholder until the USB path lands.
#include "UsbBoxServer.h"

#include <cstdio>

namespace qirsim {

int RunUsbBox(BoxModel&, const std::string&, std::atomic<bool>&) {
  std::fprintf(stderr, "boxsim: the USB path is not built yet\n");
  return 1;
}

}  // namespace qirsim
