// The byte channel to one box, and the device list.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Types.h"
#include "qir/platform/Error.h"

namespace qir {

// Every QIR box has these USB ids, on either kind of channel.
inline constexpr unsigned kBoxVendorId = 0x0403;
inline constexpr unsigned kBoxProductId = 0x6002;

// Abstract channel. No operation raises an error or shows a message: failure
// shows only in the result.
class TCDC {
 public:
  virtual ~TCDC() = default;

  virtual bool IsOpen() = 0;
  // rate goes to the box unchanged; timeout bounds one Read or Write (ms).
  virtual bool Open(const std::string& name, int32_t rate, int32_t timeout) = 0;
  virtual void Close() = 0;
  // Bytes placed in buffer; 0 on failure, closed channel or timeout.
  virtual int32_t Read(uint8_t* buffer, int32_t count) = 0;
  // Bytes sent; 0 on failure or closed channel.
  virtual int32_t Write(const uint8_t* buffer, int32_t count) = 0;
  virtual bool Purge() = 0;

  // True for the serial kind, whose debug reads need a short wait first.
  virtual bool IsCOMPort() const { return false; }
  // Why the last Open failed, for telling a user; kind None after one that
  // worked. Open's own result stays the only thing callers must look at.
  virtual platform::Error OpenError() const { return {}; }
  // Why the last Read returned nothing: kind None (or TimedOut) when nothing
  // came in time, Gone when the box went away, so a caller that reads in a
  // loop stops instead of spinning.
  virtual platform::Error ReadError() const { return {}; }

  // Every attached box, serial entries first, then USB entries. Clears the
  // list first; does nothing given null.
  static void ListDevices(TStrings* list);
};

// A device entry split by the "[COM" rule.
struct DeviceEntry {
  bool serial = false;
  std::string name;      // port name ("COM7") or the whole USB entry
  std::string instance;  // serial: text before "[" trimmed; USB: entry trimmed
};

DeviceEntry ParseDeviceEntry(const std::string& entry);

// A closed channel of the kind the entry calls for.
std::unique_ptr<TCDC> CreateChannel(const DeviceEntry& entry);

// Why the entry's box cannot be reached now ("COM7: in use by another
// program", "QIR8L00042: gone"); empty when a channel to it opens. Opens at
// an ordinary rate, never the update-mode one, so asking leaves the box's
// mode alone.
std::string ReachReason(const std::string& entry);

}  // namespace qir
