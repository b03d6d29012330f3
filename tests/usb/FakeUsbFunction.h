// What the USB tests serve: a scripted USB function and descriptors to
// publish.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "UsbDeviceServer.h"

namespace qir::test {

struct LineEvent {
  enum Kind { Opened, Rate, Closed } kind;
  uint32_t rate;
  bool operator==(const LineEvent&) const = default;
};

// A USB function that keeps what the host did and answers from a queue.
class FakeFunction : public qir::sim::IUsbFunction {
 public:
  void LineOpened(uint32_t rate, uint64_t) override { Push({LineEvent::Opened, rate}); }
  void LineRate(uint32_t rate, uint64_t) override { Push({LineEvent::Rate, rate}); }
  void LineClosed(uint64_t) override { Push({LineEvent::Closed, 0}); }
  void Receive(const uint8_t* data, size_t size, uint64_t) override {
    std::lock_guard<std::mutex> lock(mutex_);
    writes_.emplace_back(data, data + size);
  }
  size_t TakeOutput(uint8_t* buffer, size_t max, uint64_t) override {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    while (n < max && !output_.empty()) {
      buffer[n++] = output_.front();
      output_.pop_front();
    }
    return n;
  }
  bool Present(uint64_t) override { return present_; }

  void SetPresent(bool present) { present_ = present; }
  void QueueOutput(const std::string& bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    output_.insert(output_.end(), bytes.begin(), bytes.end());
  }
  std::vector<LineEvent> Events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  std::vector<std::vector<uint8_t>> Writes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return writes_;
  }

 private:
  void Push(LineEvent e) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(e);
  }
  mutable std::mutex mutex_;
  std::atomic<bool> present_{true};
  std::deque<uint8_t> output_;
  std::vector<LineEvent> events_;
  std::vector<std::vector<uint8_t>> writes_;
};

using qir::sim::usbwire::Descriptor;
using qir::sim::usbwire::Interface;
using qir::sim::usbwire::Pipe;

inline Descriptor MakeDescriptor(const std::string& instance, std::vector<Interface> interfaces,
                                 uint16_t vid = 0x0403, uint16_t pid = 0x6002) {
  Descriptor d;
  d.instanceId = instance;
  d.vid = vid;
  d.pid = pid;
  d.interfaces = std::move(interfaces);
  return d;
}

inline Pipe Bulk(uint8_t id) { return Pipe{qir::sim::usbwire::kBulk, id, 64}; }
inline Pipe Interrupt(uint8_t id) { return Pipe{qir::sim::usbwire::kInterrupt, id, 16}; }

}  // namespace qir::test
