#include "qir/platform/Serial.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "Win32Api.h"
#include "common/ErrorRecord.h"
#include "win32/Wide.h"

namespace qir::platform {

namespace {

static_assert(sizeof(DCB) <= sizeof(LineState::native));
static_assert(alignof(DCB) <= alignof(LineState));

HANDLE ToHandle(PortHandle h) { return reinterpret_cast<HANDLE>(h); }

// The result of a communications call, its error recorded when it failed.
bool Checked(BOOL ok) { return ok != 0 || Fail(); }

// The native DCB with the mirrored fields over it: they win, so a caller
// may change them before BuildPortState or after it.
DCB NativeDcb(const LineState& state) {
  DCB dcb;
  std::memcpy(&dcb, state.native.data(), sizeof dcb);
  if (dcb.DCBlength == 0) dcb.DCBlength = sizeof dcb;
  dcb.BaudRate = state.baudRate;
  dcb.ByteSize = state.byteSize;
  dcb.Parity = state.parity;
  dcb.StopBits = state.stopBits;
  return dcb;
}

void Store(const DCB& dcb, LineState& state) {
  std::memcpy(state.native.data(), &dcb, sizeof dcb);
  state.baudRate = dcb.BaudRate;
  state.byteSize = dcb.ByteSize;
  state.parity = dcb.Parity;
  state.stopBits = dcb.StopBits;
}

}  // namespace

PortHandle OpenPort(const std::string& devicePath) {
  HANDLE h = CreateFileW(win32::Widen(devicePath).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    Error e = SystemError();
    // A port that another program holds answers "access denied".
    if (e.kind == ErrorKind::AccessDenied) e.kind = ErrorKind::InUse;
    RecordError(std::move(e));
  }
  return reinterpret_cast<PortHandle>(h);
}

PortOpenBatch::PortOpenBatch() = default;

PortOpenBatch::~PortOpenBatch() = default;

bool SetupPortQueues(PortHandle h, uint32_t inQueue, uint32_t outQueue) {
  return Checked(SetupComm(ToHandle(h), inQueue, outQueue));
}

bool GetPortState(PortHandle h, LineState& state) {
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!Checked(GetCommState(ToHandle(h), &dcb))) return false;
  Store(dcb, state);
  return true;
}

bool BuildPortState(const std::string& settings, LineState& state) {
  DCB dcb = NativeDcb(state);
  if (!Checked(BuildCommDCBW(win32::Widen(settings).c_str(), &dcb))) return false;
  Store(dcb, state);
  return true;
}

bool SetPortState(PortHandle h, const LineState& state) {
  DCB dcb = NativeDcb(state);
  return Checked(SetCommState(ToHandle(h), &dcb));
}

bool SetPortTimeouts(PortHandle h, const CommTimeouts& t) {
  COMMTIMEOUTS ct;
  ct.ReadIntervalTimeout = t.readIntervalTimeout;
  ct.ReadTotalTimeoutMultiplier = t.readTotalTimeoutMultiplier;
  ct.ReadTotalTimeoutConstant = t.readTotalTimeoutConstant;
  ct.WriteTotalTimeoutMultiplier = t.writeTotalTimeoutMultiplier;
  ct.WriteTotalTimeoutConstant = t.writeTotalTimeoutConstant;
  return Checked(SetCommTimeouts(ToHandle(h), &ct));
}

bool ReadPort(PortHandle h, void* buffer, uint32_t count, uint32_t& got) {
  DWORD n = 0;
  BOOL ok = ReadFile(ToHandle(h), buffer, count, &n, nullptr);
  got = n;
  return Checked(ok);
}

bool WritePort(PortHandle h, const void* buffer, uint32_t count, uint32_t& put) {
  DWORD n = 0;
  BOOL ok = WriteFile(ToHandle(h), buffer, count, &n, nullptr);
  put = n;
  return Checked(ok);
}

bool PurgePort(PortHandle h, uint32_t flags) { return Checked(PurgeComm(ToHandle(h), flags)); }

void ClosePort(PortHandle h) { CloseHandle(ToHandle(h)); }

std::string NativePortPath(const std::string& portName) {
  if (portName.empty()) return {};
  std::string upper = portName;
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  // Whether the port is there shows when it is opened: Wine's object manager
  // does not know ports linked in dosdevices, so QueryDosDevice cannot tell.
  return "\\\\.\\" + upper;
}

}  // namespace qir::platform
