// The USB kind of channel: a box bound to the libusbK driver.
#pragma once

#include "UnitCDC.h"

namespace qir {

class TUSBPort : public TCDC {
 public:
  TUSBPort() = default;
  ~TUSBPort() override;
  TUSBPort(const TUSBPort&) = delete;
  TUSBPort& operator=(const TUSBPort&) = delete;

  bool IsOpen() override;
  bool Open(const std::string& name, int32_t rate, int32_t timeout) override;
  void Close() override;
  int32_t Read(uint8_t* buffer, int32_t count) override;
  int32_t Write(const uint8_t* buffer, int32_t count) override;
  bool Purge() override;

  // InstanceIDs of the attached boxes, from libusbK's device list.
  static void ListUsbDevices(TStrings* list);

 private:
  void* handle_ = nullptr;
};

}  // namespace qir
