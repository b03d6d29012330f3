// What our libusbK stand-in needs from the system it runs on: where the
// simulator publishes its devices, a connection to one, and the last error.
// Linux: the prefix's folder and abstract Unix sockets, errno. Windows (under
// Wine, beside the Linux simulator): the same folder through Wine's Z:
// drive, the device's TCP port on 127.0.0.1, the Win32 last error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "UsbWire.h"
#include "libusbK.h"

namespace qir::usbk::standin {

enum class Err { Invalid, NoDevice, NoMoreItems, NotSupported, NotImplemented, Overflow };

// Both set the last error and return kFalse.
BOOL Fail(Err error);
// `status` is what the device replied: a Linux errno value.
BOOL FailStatus(uint32_t status);

// The folder holding one subfolder per device; UTF-8.
std::string BusRoot();

// One connection to a device, serving one interface handle.
class Link {
 public:
  Link() = default;
  ~Link() { Close(); }
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  bool Connect(const sim::usbwire::Descriptor& device);
  bool Send(const void* data, size_t size);
  // timeoutMs < 0 waits without limit.
  bool Receive(void* data, size_t size, int timeoutMs);
  void Close();
  bool IsOpen() const { return handle_ != kClosed; }

 private:
  static constexpr intptr_t kClosed = -1;
  intptr_t handle_ = kClosed;
};

}  // namespace qir::usbk::standin
