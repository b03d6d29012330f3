#include "Win32Api.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "qir/platform/Serial.h"

namespace qir::platform {

namespace {

static_assert(sizeof(DCB) <= sizeof(LineState::native));
static_assert(alignof(DCB) <= alignof(LineState));

HANDLE ToHandle(PortHandle h) { return reinterpret_cast<HANDLE>(h); }

DCB NativeDcb(const LineState& state) {
  DCB dcb;
  std::memcpy(&dcb, state.native.data(), sizeof dcb);
  if (dcb.DCBlength == 0) dcb.DCBlength = sizeof dcb;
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
  HANDLE h = CreateFileA(devicePath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  return reinterpret_cast<PortHandle>(h);
}

bool SetupPortQueues(PortHandle h, uint32_t inQueue, uint32_t outQueue) {
  return SetupComm(ToHandle(h), inQueue, outQueue) != 0;
}

bool GetPortState(PortHandle h, LineState& state) {
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(ToHandle(h), &dcb)) return false;
  Store(dcb, state);
  return true;
}

bool BuildPortState(const std::string& settings, LineState& state) {
  DCB dcb = NativeDcb(state);
  if (!BuildCommDCBA(settings.c_str(), &dcb)) return false;
  Store(dcb, state);
  return true;
}

bool SetPortState(PortHandle h, const LineState& state) {
  // The mirrored fields win, so a caller may change them after BuildPortState.
  DCB dcb = NativeDcb(state);
  dcb.BaudRate = state.baudRate;
  dcb.ByteSize = state.byteSize;
  dcb.Parity = state.parity;
  dcb.StopBits = state.stopBits;
  return SetCommState(ToHandle(h), &dcb) != 0;
}

bool SetPortTimeouts(PortHandle h, const CommTimeouts& t) {
  COMMTIMEOUTS ct;
  ct.ReadIntervalTimeout = t.readIntervalTimeout;
  ct.ReadTotalTimeoutMultiplier = t.readTotalTimeoutMultiplier;
  ct.ReadTotalTimeoutConstant = t.readTotalTimeoutConstant;
  ct.WriteTotalTimeoutMultiplier = t.writeTotalTimeoutMultiplier;
  ct.WriteTotalTimeoutConstant = t.writeTotalTimeoutConstant;
  return SetCommTimeouts(ToHandle(h), &ct) != 0;
}

bool ReadPort(PortHandle h, void* buffer, uint32_t count, uint32_t& got) {
  DWORD n = 0;
  BOOL ok = ReadFile(ToHandle(h), buffer, count, &n, nullptr);
  got = n;
  return ok != 0;
}

bool WritePort(PortHandle h, const void* buffer, uint32_t count, uint32_t& put) {
  DWORD n = 0;
  BOOL ok = WriteFile(ToHandle(h), buffer, count, &n, nullptr);
  put = n;
  return ok != 0;
}

bool PurgePort(PortHandle h, uint32_t flags) { return PurgeComm(ToHandle(h), flags) != 0; }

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
