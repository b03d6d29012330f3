// The simulated box as a channel, in-process, for unit tests. It runs on
// qir::platform::Clock(): with a VirtualClock installed, a read that waits
// advances virtual time, so procedures with long pauses run at once.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "BoxModel.h"
#include "UnitCDC.h"
#include "UnitMainLogic.h"

namespace qir::sim {

enum class SimFlavour {
  Serial,  // named by the box's port, any letter case; reads run to their timeout
  Usb,     // named by the instance id exactly; a read ends once bytes have come
};

// One call on a channel, with the clock time it began at.
struct SimCall {
  enum class Kind { Open, Close, Read, Write, Purge };
  Kind kind = Kind::Open;
  uint64_t time = 0;
  std::string name;           // Open
  int32_t rate = 0;           // Open
  int32_t timeout = 0;        // Open
  int32_t size = 0;           // Read: count asked for; Write: bytes given
  int32_t result = 0;         // Open/Purge: 1 or 0; Read/Write: bytes moved
  std::vector<uint8_t> data;  // Write: the bytes; Read: the bytes returned
};

// Calls of every channel that shares it, in order.
class SimCallLog {
 public:
  void Add(SimCall call);
  std::vector<SimCall> Calls() const;
  std::vector<SimCall> Calls(SimCall::Kind kind) const;
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::vector<SimCall> calls_;
};

// The clock's time as 64-bit milliseconds, which never wrap.
uint64_t SimNow();

class SimChannel : public qir::TCDC {
 public:
  SimChannel(BoxModel& box, SimFlavour flavour, std::shared_ptr<SimCallLog> log = nullptr);
  ~SimChannel() override;
  SimChannel(const SimChannel&) = delete;
  SimChannel& operator=(const SimChannel&) = delete;

  bool IsOpen() override;
  bool Open(const std::string& name, int32_t rate, int32_t timeout) override;
  void Close() override;
  int32_t Read(uint8_t* buffer, int32_t count) override;
  int32_t Write(const uint8_t* buffer, int32_t count) override;
  bool Purge() override;
  bool IsCOMPort() const override { return flavour_ == SimFlavour::Serial; }

 private:
  bool NameMatches(const std::string& name) const;
  void Log(SimCall call);

  BoxModel& box_;
  SimFlavour flavour_;
  std::shared_ptr<SimCallLog> log_;
  bool open_ = false;
  int32_t timeout_ = 0;
};

// A ChannelFactory for procedures under test: serial entries get a serial
// SimChannel on `box`, all others a USB one; all share `log`.
qir::ChannelFactory SimChannelFactory(BoxModel& box, std::shared_ptr<SimCallLog> log = nullptr);

}  // namespace qir::sim
