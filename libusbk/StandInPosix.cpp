#include <unistd.h>

#include <cerrno>

#include "StandInHost.h"
#include "qir/platform/Paths.h"

namespace qir::usbk::standin {

namespace wire = sim::usbwire;

BOOL Fail(Err error) {
  switch (error) {
    case Err::Invalid: errno = EINVAL; break;
    case Err::NoDevice: errno = ENODEV; break;
    case Err::NoMoreItems: errno = ENOENT; break;
    case Err::NotSupported: errno = ENOTSUP; break;
    case Err::NotImplemented: errno = ENOSYS; break;
    case Err::Overflow: errno = EOVERFLOW; break;
  }
  return kFalse;
}

BOOL FailStatus(uint32_t status) {
  errno = static_cast<int>(status);
  return kFalse;
}

std::string BusRoot() { return wire::UsbRoot(platform::QirPrefix()); }

bool Link::Connect(const wire::Descriptor& device) {
  Close();
  int fd = wire::ConnectSocket(device.socket);
  if (fd < 0) return false;
  handle_ = fd;
  return true;
}

bool Link::Send(const void* data, size_t size) {
  return IsOpen() && wire::SendAll(static_cast<int>(handle_), data, size);
}

bool Link::Receive(void* data, size_t size, int timeoutMs) {
  return IsOpen() && wire::RecvAll(static_cast<int>(handle_), data, size, timeoutMs);
}

void Link::Close() {
  if (IsOpen()) ::close(static_cast<int>(handle_));
  handle_ = kClosed;
}

}  // namespace qir::usbk::standin
