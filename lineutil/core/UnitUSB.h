// The USB kind of channel: a box bound to the libusbK driver.
#pragma once

#include "UnitCDC.h"
#include "libusbK.h"

namespace qir {

// Open on an open channel releases the earlier connection first, as the
// serial kind does; a driver table that cannot be loaded fails the Open.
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
  platform::Error OpenError() const override { return openError_; }
  platform::Error ReadError() const override { return readError_; }

  // The pipes the last search chose, -1 for none.
  int32_t InPipe() const { return inPipe_; }
  int32_t OutPipe() const { return outPipe_; }

  // InstanceIDs of the attached boxes, from libusbK's device list.
  static void ListUsbDevices(TStrings* list);

  // A box in libusbK's list, as a support report shows it.
  struct TListedBox {
    std::string instance;
    std::string service;     // the driver the list names ("libusbK")
    std::string devicePath;  // what the library opens
  };
  static std::vector<TListedBox> ListUsbBoxes();

 private:
  // `listed`: the box is in libusbK's list, whether or not it could be
  // opened; `refused`: why UsbK_Init would not open it.
  bool FindDevice(const std::string& name, bool& listed, platform::Error& refused);
  bool FindPipes(int32_t timeout);
  bool SetUpLine(int32_t rate);
  // Releases a handle whose driver table is unusable.
  void ReleaseBare();

  usbk::KUSB_HANDLE handle_ = nullptr;
  usbk::KUSB_DRIVER_API driver_{};
  int32_t inPipe_ = -1;
  int32_t outPipe_ = -1;
  platform::Error openError_;
  platform::Error readError_;
};

}  // namespace qir
