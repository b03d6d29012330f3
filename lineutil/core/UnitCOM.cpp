#include "UnitCOM.h"

namespace qir {

namespace pf = qir::platform;

TCOMPort::~TCOMPort() { Close(); }

bool TCOMPort::IsOpen() { return handle_ != pf::kInvalidPortHandle; }

bool TCOMPort::Open(const std::string& name, int32_t rate, int32_t timeout) {
  Close();
  handle_ = pf::OpenPort("\\\\.\\" + UpperCase(name));

  // A failed open stops here, its reason left as the platform's last error.
  auto configure = [&]() {
    if (!IsOpen()) return false;
    if (!pf::SetupPortQueues(handle_, 8192, 1024)) return false;
    pf::LineState state;
    if (!pf::GetPortState(handle_, state)) return false;
    if (!pf::BuildPortState("baud=" + std::to_string(rate) + " parity=N data=8 stop=1", state))
      return false;
    if (!pf::SetPortState(handle_, state)) return false;
    const auto t = static_cast<uint32_t>(timeout);
    pf::CommTimeouts timeouts;
    timeouts.readIntervalTimeout = timeout == 0 ? pf::kMaxDword : 0;
    timeouts.readTotalTimeoutMultiplier = 0;
    timeouts.readTotalTimeoutConstant = t;
    timeouts.writeTotalTimeoutMultiplier = 0;
    timeouts.writeTotalTimeoutConstant = t;
    return pf::SetPortTimeouts(handle_, timeouts);
  };
  openError_ = {};
  if (!configure()) {
    openError_ = pf::LastError();
    Close();
  }
  return IsOpen();
}

void TCOMPort::Close() {
  if (handle_ == pf::kInvalidPortHandle) return;
  pf::ClosePort(handle_);
  handle_ = pf::kInvalidPortHandle;
}

int32_t TCOMPort::Read(uint8_t* buffer, int32_t count) {
  uint32_t got = 0;
  readError_ = {};
  if (count <= 0) return 0;
  if (!pf::ReadPort(handle_, buffer, static_cast<uint32_t>(count), got)) {
    readError_ = pf::LastError();
    return 0;
  }
  return static_cast<int32_t>(got);
}

int32_t TCOMPort::Write(const uint8_t* buffer, int32_t count) {
  uint32_t put = 0;
  if (count <= 0 || !pf::WritePort(handle_, buffer, static_cast<uint32_t>(count), put)) return 0;
  return static_cast<int32_t>(put);
}

bool TCOMPort::Purge() {
  return pf::PurgePort(
      handle_, pf::kPurgeTxAbort | pf::kPurgeRxAbort | pf::kPurgeTxClear | pf::kPurgeRxClear);
}

// ListComDevices: see UnitCOMList.cpp.

}  // namespace qir
