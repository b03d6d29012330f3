// One simulated USB device on the bus of a prefix: publishes it where our
// Linux libusbK library looks, serves its socket, and keeps what it received.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "UsbWire.h"

namespace qir::sim {

// The device's function as the bus sees it. Called from the server's thread
// only; times are milliseconds on a steady clock.
class IUsbFunction {
 public:
  virtual ~IUsbFunction() = default;
  virtual void LineOpened(uint32_t rate, uint64_t now) = 0;
  virtual void LineRate(uint32_t rate, uint64_t now) = 0;
  virtual void LineClosed(uint64_t now) = 0;
  virtual void Receive(const uint8_t* data, size_t size, uint64_t now) = 0;
  virtual size_t TakeOutput(uint8_t* buffer, size_t max, uint64_t now) = 0;
  virtual bool Present(uint64_t now) = 0;
  // False makes a bulk OUT transfer stall.
  virtual bool AcceptsWrites(uint64_t now) { return true; }
};

// A box's own descriptor: the CDC communication interface with its
// notification pipe, then the data interface with its bulk pair.
usbwire::Descriptor BoxDescriptor(const std::string& instanceId);

struct TransferRecord {
  bool in = false;
  uint32_t iface = 0;
  uint8_t pipe = 0;
  uint32_t timeout = 0;  // reads: the pipe timeout the host asked for
  uint32_t size = 0;     // bytes moved
  bool ok = false;       // false: a read that timed out
};

class UsbDeviceServer {
 public:
  // Removes the device folders in the prefix whose servers' processes have
  // ended without taking them down (killed by a signal).
  static void RemoveLeftovers(const std::string& prefix);

  // `descriptor.socket` and `descriptor.tcpPort` are chosen by the server.
  UsbDeviceServer(IUsbFunction& function, usbwire::Descriptor descriptor, std::string prefix);
  ~UsbDeviceServer();
  UsbDeviceServer(const UsbDeviceServer&) = delete;
  UsbDeviceServer& operator=(const UsbDeviceServer&) = delete;

  // Serves until `stop` is set, then removes the device. False, with
  // `error` set, when the device cannot be set up.
  bool Run(const std::atomic<bool>& stop, std::string* error);
  // The same on a thread of its own; Start returns once the device is set up.
  bool Start(std::string* error);
  void Stop();

  std::string Folder() const { return folder_; }
  std::vector<usbwire::ControlRecord> Controls() const;
  std::vector<TransferRecord> Transfers() const;
  // Host connections accepted so far, and those open now.
  int Accepted() const { return accepted_; }
  int OpenConnections() const { return openConnections_; }

 private:
  struct Connection;
  bool SetUp(std::string* error);
  void Serve(const std::atomic<bool>& stop);
  void TearDown();
  void CloseListeners();
  void Accept(int listenFd);
  void Publish(bool present);
  bool HandleRequest(Connection& c, uint64_t now);
  void ServiceRead(Connection& c, uint64_t now);
  void CloseConnection(Connection& c, bool hostClosed, uint64_t now);
  void Record(const usbwire::ControlRecord& r);
  void Record(const TransferRecord& r);

  IUsbFunction& function_;
  usbwire::Descriptor descriptor_;
  std::string prefix_;
  std::string folder_;
  int listenFd_ = -1;
  int tcpFd_ = -1;  // the same device on 127.0.0.1, for the Windows library
  bool published_ = false;
  std::vector<std::unique_ptr<Connection>> connections_;

  mutable std::mutex mutex_;
  std::vector<usbwire::ControlRecord> controls_;
  std::vector<TransferRecord> transfers_;
  std::atomic<int> accepted_{0};
  std::atomic<int> openConnections_{0};

  std::thread thread_;
  std::atomic<bool> stopThread_{false};
};

}  // namespace qir::sim
