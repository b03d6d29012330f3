// Serial device service. The calls mirror the Win32 communications functions
// one to one, so the serial channel reads the same on every platform. After
// a failed call, LastError() (Error.h) says why.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace qir::platform {

// Opaque port handle; kInvalidPortHandle plays INVALID_HANDLE_VALUE.
using PortHandle = std::intptr_t;
inline constexpr PortHandle kInvalidPortHandle = -1;

// The line settings the programs touch. The back-end keeps its own full
// state (a DCB, a termios2) in `native`, filled by GetPortState.
struct LineState {
  uint32_t baudRate = 0;
  uint8_t byteSize = 8;
  uint8_t parity = 0;    // 0 none, 1 odd, 2 even, 3 mark, 4 space
  uint8_t stopBits = 0;  // 0 one, 1 one and a half, 2 two
  alignas(8) std::array<unsigned char, 96> native{};
};

// COMMTIMEOUTS, in milliseconds.
struct CommTimeouts {
  uint32_t readIntervalTimeout = 0;
  uint32_t readTotalTimeoutMultiplier = 0;
  uint32_t readTotalTimeoutConstant = 0;
  uint32_t writeTotalTimeoutMultiplier = 0;
  uint32_t writeTotalTimeoutConstant = 0;
};
inline constexpr uint32_t kMaxDword = 0xFFFFFFFFu;

// PurgeComm flags, with the Win32 values.
inline constexpr uint32_t kPurgeTxAbort = 0x0001;
inline constexpr uint32_t kPurgeRxAbort = 0x0002;
inline constexpr uint32_t kPurgeTxClear = 0x0004;
inline constexpr uint32_t kPurgeRxClear = 0x0008;

// Opens a device path such as "\\.\COM7" for reading and writing, without
// sharing, existing devices only, no overlapped I/O. kInvalidPortHandle on
// failure: NotFound for a missing port, InUse for one another program (or
// this one) holds; on Linux also one held without any lock, as far as
// /proc shows it.
PortHandle OpenPort(const std::string& devicePath);
// While one lives, the ports opened on any thread (a list's boxes, asked
// at once) share one look through /proc on Linux, made at the first open,
// instead of one look each: a program that opens one of them between that
// look and its open is not seen, as between any look and its open. Nothing
// on Windows, whose open refuses a held port itself.
class PortOpenBatch {
 public:
  PortOpenBatch();
  ~PortOpenBatch();
  PortOpenBatch(const PortOpenBatch&) = delete;
  PortOpenBatch& operator=(const PortOpenBatch&) = delete;
};

bool SetupPortQueues(PortHandle h, uint32_t inQueue, uint32_t outQueue);
bool GetPortState(PortHandle h, LineState& state);
// Applies a mode text such as "baud=115200 parity=N data=8 stop=1".
bool BuildPortState(const std::string& settings, LineState& state);
bool SetPortState(PortHandle h, const LineState& state);
bool SetPortTimeouts(PortHandle h, const CommTimeouts& timeouts);
bool ReadPort(PortHandle h, void* buffer, uint32_t count, uint32_t& got);
bool WritePort(PortHandle h, const void* buffer, uint32_t count, uint32_t& put);
bool PurgePort(PortHandle h, uint32_t flags);
void ClosePort(PortHandle h);

// The path a serial library elsewhere (Qt) is given for a port name such as
// "COM7". Linux: the tty behind the port's link, empty when there is none.
// Windows: "\\.\COM7" as it is; a missing port shows when it is opened.
std::string NativePortPath(const std::string& portName);

}  // namespace qir::platform
