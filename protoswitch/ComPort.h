// The switcher's serial component: a port with a name and a rate over the
// platform serial layer, opened, written and closed on the user-interface
// thread, with a reader thread of its own that hands every received-data
// event to the user-interface thread. Failures raise EComPort with the
// component's message.
#pragma once

#include <QObject>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "qir/platform/Serial.h"

namespace qir {

class EComPort : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TComPort : public QObject {
  Q_OBJECT

 public:
  explicit TComPort(QObject* parent = nullptr);
  ~TComPort() override;  // closes the port

  const std::string& Port() const { return port_; }
  // A different name on an open port closes it and opens the new one;
  // raises when that open fails (the port is then closed).
  void SetPort(const std::string& name);
  uint32_t BaudRate() const { return baudRate_; }
  // Takes effect at once, also on an open port; raises when the driver
  // refuses the rate.
  void SetBaudRate(uint32_t rate);

  // Does nothing when open. Raises when the port cannot be opened or set
  // to 8 data bits, no parity, one stop bit, no flow control, DTR and RTS
  // off (the Linux back-end leaves DTR and RTS as the driver sets them).
  void Open();
  // Does nothing when closed. Bytes received and not read are dropped.
  void Close();
  bool Connected() const { return handle_ != platform::kInvalidPortHandle; }

  // One byte per character; raises when the port is not open or the bytes
  // do not all go out.
  void WriteStr(const std::string& text);
  // Up to `count` of the bytes received so far, one character per byte.
  std::string ReadStr(int count);

  // Received data, with the count of bytes waiting (at most the driver's
  // input queue, 8192); runs on the thread the component lives on (the
  // user-interface thread), never while an earlier event is still pending.
  std::function<void(int count)> OnRxChar;

 private:
  void Configure();
  void StartReader();
  void StopReader();
  void ReaderLoop(platform::PortHandle handle);
  void PostRxChar();  // with mutex_ held
  void DeliverRxChar();
  std::string Describe() const;

  std::string port_ = "COM1";
  uint32_t baudRate_ = 9600;
  platform::PortHandle handle_ = platform::kInvalidPortHandle;

  std::thread reader_;
  std::atomic<bool> stopReader_{false};
  std::mutex mutex_;  // guards received_ and eventPending_
  std::string received_;
  bool eventPending_ = false;
};

}  // namespace qir
