// What the simulator's USB devices and our Linux libusbK library share: the
// device folder in the prefix and the messages on the device's socket.
//
// A device is $QIR_PREFIX/usb/<folder>/ holding
//   device       its descriptor, present only while the device is on the bus
//   control.log  every control request it received, one line each
// The descriptor names an abstract Unix socket and a TCP port on 127.0.0.1
// (for our Windows libusbK under Wine, which has no Unix sockets); each
// serves one connection per open interface handle, with the same messages.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qir::sim::usbwire {

enum PipeType : uint8_t { kControl = 0, kIsochronous = 1, kBulk = 2, kInterrupt = 3 };

struct Pipe {
  uint8_t type = kBulk;
  uint8_t id = 0;  // bit 7 set: IN
  uint16_t maxPacket = 64;
};

struct Interface {
  std::vector<Pipe> pipes;
};

struct Descriptor {
  uint16_t vid = 0x0403;
  uint16_t pid = 0x6002;
  std::string instanceId;
  int32_t driverId = 0;  // 0: the libusbK driver
  std::vector<Interface> interfaces;
  std::string socket;    // abstract socket name, without the leading zero byte
  uint16_t tcpPort = 0;  // on 127.0.0.1; 0: none
};

inline constexpr char kDescriptorFile[] = "device";
inline constexpr char kControlLogFile[] = "control.log";

std::string UsbRoot(const std::string& prefix);
// A folder name for any instance id: bytes outside [A-Za-z0-9&_.-] become %XX.
std::string FolderName(const std::string& instanceId);

std::string FormatDescriptor(const Descriptor& d);
// False when a required line (Vid, Pid, InstanceID, Socket) is missing or a
// line cannot be read; the Tcp line is optional.
bool ParseDescriptor(std::string_view text, Descriptor& out);

struct ControlRecord {
  uint8_t setup[8] = {};
  std::vector<uint8_t> data;  // the host's data stage (OUT requests)
};
std::string FormatControlRecord(const ControlRecord& r);
// Every well-formed line of a control log.
std::vector<ControlRecord> ParseControlLog(std::string_view text);

// Messages. A request is a RequestHeader and `length` payload bytes; every
// request gets one ReplyHeader, followed by `length` bytes for a read or an
// IN control request.
enum Op : uint32_t { kHello = 1, kControlRequest = 2, kWrite = 3, kRead = 4, kFlush = 5 };

struct RequestHeader {
  uint32_t op = 0;
  uint32_t pipe = 0;
  uint32_t iface = 0;
  uint32_t timeout = 0;  // ms, 0: wait without limit
  uint32_t length = 0;   // payload bytes; for a read, the most to return
};

struct ReplyHeader {
  uint32_t status = 0;  // 0 or a Linux errno value
  uint32_t length = 0;  // bytes transferred
};

// Blocking helpers on a stream socket; false on error or end of stream.
bool SendAll(int fd, const void* data, size_t size);
// timeoutMs < 0 waits without limit; false also when the time runs out.
bool RecvAll(int fd, void* data, size_t size, int timeoutMs);
// -1 on failure, errno set.
int ConnectSocket(const std::string& name);
int ListenSocket(const std::string& name);
// Listens on 127.0.0.1 at a port the system picks, put in `port`.
int ListenLoopback(uint16_t& port);
// Small requests go out at once instead of waiting to be joined.
void SendAtOnce(int fd);

}  // namespace qir::sim::usbwire
