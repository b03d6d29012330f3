#include "UsbBoxServer.h"

#include <chrono>
#include <cstdio>
#include <thread>

namespace qir::sim {

int RunUsbBox(BoxModel& box, const std::string& prefix, std::atomic<bool>& stop,
              const std::function<void()>& served) {
  BoxUsbFunction function(box);
  UsbDeviceServer server(function, BoxDescriptor(box.Config().instanceId), prefix);
  std::string error;
  // Start publishes the box before it returns.
  if (!server.Start(&error)) {
    std::fprintf(stderr, "boxsim: USB box %s: %s\n", box.Config().instanceId.c_str(),
                 error.c_str());
    return 1;
  }
  if (served) served();
  while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  server.Stop();
  return 0;
}

}  // namespace qir::sim
