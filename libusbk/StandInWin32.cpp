// Winsock's headers come before windows.h, which would bring the old ones.
// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <ws2tcpip.h>
// clang-format on

#include <chrono>
#include <mutex>

#include "StandInHost.h"

namespace qir::usbk::standin {

namespace wire = sim::usbwire;

BOOL Fail(Err error) {
  DWORD code = ERROR_INVALID_PARAMETER;
  switch (error) {
    case Err::Invalid: code = ERROR_INVALID_PARAMETER; break;
    case Err::NoDevice: code = ERROR_DEVICE_NOT_CONNECTED; break;
    case Err::NoMoreItems: code = ERROR_NO_MORE_ITEMS; break;
    case Err::NotSupported: code = ERROR_NOT_SUPPORTED; break;
    case Err::NotImplemented: code = ERROR_CALL_NOT_IMPLEMENTED; break;
    case Err::Overflow: code = ERROR_MORE_DATA; break;
  }
  SetLastError(code);
  return kFalse;
}

BOOL FailStatus(uint32_t status) {
  // The Linux errno values the simulated devices reply with.
  constexpr uint32_t kLinuxNoDevice = 19, kLinuxInvalid = 22, kLinuxBrokenPipe = 32,
                     kLinuxNoSys = 38, kLinuxTimedOut = 110;
  DWORD code = ERROR_GEN_FAILURE;
  switch (status) {
    case kLinuxNoDevice: code = ERROR_DEVICE_NOT_CONNECTED; break;
    case kLinuxInvalid: code = ERROR_INVALID_PARAMETER; break;
    case kLinuxBrokenPipe: code = ERROR_GEN_FAILURE; break;  // a stalled pipe
    case kLinuxNoSys: code = ERROR_CALL_NOT_IMPLEMENTED; break;
    case kLinuxTimedOut: code = ERROR_SEM_TIMEOUT; break;
  }
  SetLastError(code);
  return kFalse;
}

namespace {

std::string Narrow(const wchar_t* text, int length) {
  int n = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), n, nullptr, nullptr);
  return out;
}

bool StartWinsock() {
  static std::once_flag once;
  static bool started = false;
  std::call_once(once, [] {
    WSADATA data;
    started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  });
  return started;
}

}  // namespace

std::string BusRoot() {
  // Wine passes the Linux environment on, so QIR_PREFIX is the simulator's
  // own Linux path; Wine's Z: drive is the Linux root.
  wchar_t buffer[4096];
  DWORD n = GetEnvironmentVariableW(L"QIR_PREFIX", buffer, sizeof buffer / sizeof buffer[0]);
  if (n == 0 || n >= sizeof buffer / sizeof buffer[0]) return {};
  std::string prefix = Narrow(buffer, static_cast<int>(n));
  if (!prefix.empty() && prefix.front() == '/') prefix = "Z:" + prefix;
  return wire::UsbRoot(prefix);
}

bool Link::Connect(const wire::Descriptor& device) {
  Close();
  if (device.tcpPort == 0 || !StartWinsock()) return Fail(Err::NoDevice);
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return Fail(Err::NoDevice);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(device.tcpPort);
  if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    closesocket(s);
    return Fail(Err::NoDevice);
  }
  // Each request is a header and a payload sent apart: without this the
  // second waits for the first's acknowledgement.
  BOOL on = TRUE;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
  handle_ = static_cast<intptr_t>(s);
  return true;
}

bool Link::Send(const void* data, size_t size) {
  auto* p = static_cast<const char*>(data);
  while (IsOpen() && size > 0) {
    int n = send(static_cast<SOCKET>(handle_), p, static_cast<int>(size), 0);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return IsOpen();
}

bool Link::Receive(void* data, size_t size, int timeoutMs) {
  using Clock = std::chrono::steady_clock;
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  auto* p = static_cast<char*>(data);
  auto s = static_cast<SOCKET>(handle_);
  while (IsOpen() && size > 0) {
    timeval wait{};
    timeval* limit = nullptr;
    if (timeoutMs >= 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() < 0) return false;
      wait.tv_sec = static_cast<long>(left.count() / 1000);
      wait.tv_usec = static_cast<long>(left.count() % 1000 * 1000);
      limit = &wait;
    }
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(s, &readable);
    int r = select(0, &readable, nullptr, nullptr, limit);
    if (r <= 0) return false;
    int n = recv(s, p, static_cast<int>(size), 0);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return IsOpen();
}

void Link::Close() {
  if (IsOpen()) closesocket(static_cast<SOCKET>(handle_));
  handle_ = kClosed;
}

}  // namespace qir::usbk::standin
