// A box on the USB path as usbdevfs shows it to libusb, emulated in a umockdev
// testbed: its sysfs tree (the descriptors of a CDC box, interface 0 with an
// interrupt pipe, interface 1 with bulk pipes 0x81 and 0x02) and a handler
// for the ioctls libusb sends its /dev/bus/usb node: claims and releases,
// the kernel driver's detach and return, and URBs submitted, reaped and
// discarded. It answers "@" with a fixed text and can vanish mid-transfer.
// What umockdev cannot show: a pulled device's node reporting POLLERR, by
// which libusb learns of the pull on its own; here the pull shows as the
// kernel's ESHUTDOWN on the transfer in flight and ENODEV on what follows.
#pragma once

#include <umockdev.h>

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace qir::test {

class UsbdevfsBox {
 public:
  static constexpr const char* kNode = "/dev/bus/usb/001/010";
  static constexpr const char* kId = "U5B001";
  static constexpr const char* kAnswer = "QIR-4L 1.21\r";

  // Adds the box to the testbed and takes over its node's ioctls.
  explicit UsbdevfsBox(UMockdevTestbed* testbed);
  ~UsbdevfsBox();
  UsbdevfsBox(const UsbdevfsBox&) = delete;
  UsbdevfsBox& operator=(const UsbdevfsBox&) = delete;

  // The next bulk IN transfer finds the box gone, as a pull mid-transfer.
  void VanishAtNextRead();

  struct Seen {
    std::vector<std::string> setups;  // control requests: setup and data, hex
    std::string bulkOut;              // bytes the box received
    std::vector<int> detached;        // interfaces taken from the kernel driver
    std::vector<int> reattached;      // interfaces given back to it
    std::vector<int> claimed;         // interfaces claimed now
  };
  Seen Snapshot();

 private:
  struct Urb {
    UMockdevIoctlData* urb = nullptr;     // the client's usbdevfs_urb
    UMockdevIoctlData* buffer = nullptr;  // its buffer
    int status = 0;
    int actual = 0;
  };

  static gboolean OnIoctl(UMockdevIoctlBase* base, UMockdevIoctlClient* client, gpointer self);
  // Result and errno of one request.
  std::pair<long, int> Handle(unsigned long request, UMockdevIoctlData* arg);
  std::pair<long, int> Submit(UMockdevIoctlData* arg);
  std::pair<long, int> Reap(UMockdevIoctlData* arg);
  std::pair<long, int> Discard(UMockdevIoctlData* arg);
  void Complete(Urb urb);
  // Fills pending IN URBs from the box's output.
  void Deliver();

  UMockdevTestbed* testbed_;
  UMockdevIoctlBase* handler_ = nullptr;
  std::mutex mutex_;
  Seen seen_;
  bool gone_ = false;
  bool vanishAtRead_ = false;
  std::string output_;         // what the box has to send
  std::deque<Urb> pendingIn_;  // bulk IN URBs waiting for data
  std::deque<Urb> completed_;  // URBs ready to be reaped
};

}  // namespace qir::test
