#include "UsbBoxServer.h"

#include <cstdio>

namespace qir::sim {

int RunUsbBox(BoxModel& box, const std::string& prefix, std::atomic<bool>& stop) {
  BoxUsbFunction function(box);
  UsbDeviceServer server(function, BoxDescriptor(box.Config().instanceId), prefix);
  std::string error;
  if (!server.Run(stop, &error)) {
    std::fprintf(stderr, "boxsim: USB box %s: %s\n", box.Config().instanceId.c_str(),
                 error.c_str());
    return 1;
  }
  return 0;
}

}  // namespace qir::sim
