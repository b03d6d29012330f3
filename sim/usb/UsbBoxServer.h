// Serves one simulated box on the USB path: the Linux libusbK library of
// this project finds it in the prefix and talks to it.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "BoxModel.h"
#include "UsbDeviceServer.h"

namespace qir::sim {

// The box model as a USB CDC function: line coding opens the line at its
// rate, each bulk OUT transfer is one host write.
class BoxUsbFunction : public IUsbFunction {
 public:
  explicit BoxUsbFunction(BoxModel& box) : box_(box) {}
  void LineOpened(uint32_t rate, uint64_t now) override { box_.LineOpened(rate, now); }
  void LineRate(uint32_t rate, uint64_t now) override { box_.LineRate(rate, now); }
  void LineClosed(uint64_t now) override { box_.LineClosed(now); }
  void Receive(const uint8_t* data, size_t size, uint64_t now) override {
    box_.Receive(data, size, now);
  }
  size_t TakeOutput(uint8_t* buffer, size_t max, uint64_t now) override {
    box_.Advance(now);
    return box_.TakeOutput(buffer, max, now);
  }
  bool Present(uint64_t now) override { return box_.Present(now); }
  bool AcceptsWrites(uint64_t now) override { return box_.AcceptsWrites(now); }

 private:
  BoxModel& box_;
};

// Blocks until `stop` is set. Returns 0 on a clean stop, non-zero with a
// message on stderr when the box cannot be served. `served`, when given, is
// called once the box is listed in the prefix, so an attach can say it is
// there. While it runs, the box's folder $prefix/usb/<instance>/ holds
// control.log, every control request the box received.
int RunUsbBox(BoxModel& box, const std::string& prefix, std::atomic<bool>& stop,
              const std::function<void()>& served = {});

}  // namespace qir::sim
