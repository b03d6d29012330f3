// The serial kind of channel: a box behind the system's USB-serial driver.
#pragma once

#include <utility>
#include <vector>

#include "UnitCDC.h"
#include "qir/platform/Serial.h"

namespace qir {

class TCOMPort : public TCDC {
 public:
  TCOMPort() = default;
  ~TCOMPort() override;
  TCOMPort(const TCOMPort&) = delete;
  TCOMPort& operator=(const TCOMPort&) = delete;

  bool IsOpen() override;
  bool Open(const std::string& name, int32_t rate, int32_t timeout) override;
  void Close() override;
  int32_t Read(uint8_t* buffer, int32_t count) override;
  int32_t Write(const uint8_t* buffer, int32_t count) override;
  bool Purge() override;
  bool IsCOMPort() const override { return true; }
  platform::Error OpenError() const override { return openError_; }
  platform::Error ReadError() const override { return readError_; }

  // Serial entries of the boxes attached now (registry only, opens no port).
  static void ListComDevices(TStrings* list);

  // The registry's side of that list, as the walk reads it, for a support
  // report: SERIALCOMM's values and the boxes under the enumeration key.
  struct TRegistryWalk {
    bool serialCommOpened = false;
    std::vector<std::pair<std::string, std::string>> serialComm;  // value name, port
    std::string enumerationKey;
    bool enumerationOpened = false;
    TStrings instances;  // the key's subkeys, whether listed or not
  };
  static TRegistryWalk DescribeRegistryWalk();

 private:
  platform::PortHandle handle_ = platform::kInvalidPortHandle;
  platform::Error openError_;
  platform::Error readError_;
};

}  // namespace qir
