// The simulated box: what a QIR box does with the bytes and line rates it
// gets, on whatever transport carries them. Thread-safe: a transport may
// call it from its own thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qirsim {

struct BoxConfig {
  std::string instanceId = "A1B2C3";
  std::string version = "QIR-4L 1.20";  // firmware version text
  int lines = 4;                        // telephone lines (model answer)
  int protocol = 2;                     // output protocol 1, 2, 3, 5 or 0 for automatic
};

class BoxModel {
 public:
  explicit BoxModel(BoxConfig config);
  ~BoxModel();
  BoxModel(const BoxModel&) = delete;
  BoxModel& operator=(const BoxModel&) = delete;

  // The host opened the line at `rate` (serial open, or USB line coding).
  // Times are milliseconds on the transport's clock.
  void LineOpened(uint32_t rate, uint64_t now);
  // The host changed the rate of an open line.
  void LineRate(uint32_t rate, uint64_t now);
  void LineClosed(uint64_t now);
  // One host write. Transports that cannot see write boundaries (a
  // pseudo-terminal) gather bytes until the line goes quiet first.
  void Receive(const uint8_t* data, size_t size, uint64_t now);
  // Lets time pass: replies that are due become readable.
  void Advance(uint64_t now);
  // Bytes the box has sent that the host can read now.
  size_t TakeOutput(uint8_t* buffer, size_t max, uint64_t now);
  // False while the box is off the bus (restarting into or out of update mode).
  bool Present(uint64_t now) const;

  const BoxConfig& Config() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qirsim
