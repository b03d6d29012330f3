// A simulated box on the USB path, served on a thread of its own from
// construction until Detach: for tests that attach and pull boxes in
// process.
#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "BoxModel.h"
#include "UsbBoxServer.h"

namespace qir::sim {

class UsbBoxThread {
 public:
  UsbBoxThread(const BoxConfig& config, const std::string& prefix) : box_(config) {
    thread_ = std::thread([this, prefix] { RunUsbBox(box_, prefix, stop_); });
  }
  ~UsbBoxThread() { Detach(); }
  UsbBoxThread(const UsbBoxThread&) = delete;
  UsbBoxThread& operator=(const UsbBoxThread&) = delete;

  void Detach() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  BoxModel& Box() { return box_; }

 private:
  BoxModel box_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace qir::sim
