// Placeholder until the libusbK binding lands: no USB box is listed or opened.
#include "UnitUSB.h"

namespace qir {

TUSBPort::~TUSBPort() { Close(); }
bool TUSBPort::IsOpen() { return handle_ != nullptr; }
bool TUSBPort::Open(const std::string&, int32_t, int32_t) { return false; }
void TUSBPort::Close() { handle_ = nullptr; }
int32_t TUSBPort::Read(uint8_t*, int32_t) { return 0; }
int32_t TUSBPort::Write(const uint8_t*, int32_t) { return 0; }
bool TUSBPort::Purge() { return false; }
void TUSBPort::ListUsbDevices(TStrings* list) {
  if (list) list->clear();
}

}  // namespace qir
