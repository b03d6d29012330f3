// Serial ports on Linux. "\\.\COMn" resolves through $QIR_PREFIX/dosdevices/comn
// (Wine's convention) on the stand-in, and to the tty of the box that holds
// COMn on the system (Boxes.h says which applies). termios2 with BOTHER carries any rate to the
// driver unchanged; reads and writes are poll-based so COMMTIMEOUTS hold to the millisecond, which
// VTIME's 100 ms steps cannot.
//
// A port handle is slot + generation in a small table that keeps each open
// port's descriptor and timeouts; a stale handle never reaches a reused slot.
//
// No sharing, as on Windows: TIOCEXCL keeps out other users, an flock keeps
// out programs that lock, and a look through /proc at open keeps out a
// program (this one included) that holds the tty open without any lock.
#include <sys/ioctl.h>
// The kernel's termios2; <termios.h> would clash with it.
#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "common/ErrorRecord.h"
#include "linux/ProcScan.h"
#include "linux/SystemBoxes.h"
#include "linux/Waits.h"
#include "qir/platform/Boxes.h"
#include "qir/platform/Paths.h"
#include "qir/platform/Serial.h"

namespace qir::platform {

namespace {

using termios2_t = struct termios2;
static_assert(sizeof(termios2_t) + 8 <= sizeof(LineState::native));

// Marks LineState::native as holding a termios2 read from a port.
constexpr uint32_t kNativeMark = 0x51495254;  // "QIRT"
constexpr size_t kMarkAt = sizeof(LineState::native) - sizeof(uint32_t);

constexpr int kSlots = 64;

struct Port {
  int fd = -1;
  uint32_t generation = 0;
  CommTimeouts timeouts;
};

std::mutex g_mutex;
Port g_ports[kSlots];

PortHandle MakeHandle(int slot, uint32_t generation) {
  return static_cast<PortHandle>(generation) * kSlots + slot;
}

// Copies the port's entry out under the lock; false for a handle that is
// not open.
bool Lookup(PortHandle h, Port& out, int* slotOut = nullptr) {
  if (h < 0) return Fail(EBADF);
  int slot = static_cast<int>(h % kSlots);
  auto generation = static_cast<uint32_t>(h / kSlots);
  std::lock_guard<std::mutex> lock(g_mutex);
  const Port& p = g_ports[slot];
  if (p.fd < 0 || p.generation != generation) return Fail(EBADF);
  out = p;
  if (slotOut) *slotOut = slot;
  return true;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// "COMn", any letter case -> "comn"; empty when the name is no COM name.
std::string LinkName(std::string_view port) {
  std::string_view digits = systembox::ComDigits(port);
  return digits.empty() ? std::string() : "com" + std::string(digits);
}

std::string LinkPath(std::string_view port) {
  std::string name = LinkName(port);
  return name.empty() ? std::string() : QirPrefix() + "/dosdevices/" + name;
}

// The node that plays a port: the stand-in's link, or the system's tty.
std::string PortNodePath(std::string_view port) {
  if (AttachedBoxSource() == BoxSource::System) return systembox::SystemPortTty(port);
  return LinkPath(port);
}

bool GetTermios(int fd, termios2_t& t) { return ::ioctl(fd, TCGETS2, &t) == 0 || Fail(); }

using procscan::PortNode;

bool StatPort(const std::string& path, PortNode& node) {
  return procscan::StatNode(path, node) || Fail();
}

// True when a descriptor of any process we can see, ours included, is open
// on the port.
bool HeldOpenElsewhere(const PortNode& port) { return procscan::HolderOf(port) != 0; }

using Clock = std::chrono::steady_clock;

// Milliseconds left until `deadline`, for poll; -1 for no deadline.
int MsLeft(bool limited, Clock::time_point deadline) {
  if (!limited) return -1;
  auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  // Round up so poll never wakes a hair before the deadline.
  return static_cast<int>(std::min<long long>(left + 1, 1 << 30));
}

// Value of "key=value" options, mode.com / BuildCommDCB style.
bool ParseNumber(std::string_view v, uint32_t& out) {
  if (v.empty() || v.size() > 10) return false;
  uint64_t x = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return false;
    x = x * 10 + static_cast<uint64_t>(c - '0');
  }
  if (x > 0xFFFFFFFFull) return false;
  out = static_cast<uint32_t>(x);
  return true;
}

bool IsOnOff(std::string_view v) { return EqualNoCase(v, "on") || EqualNoCase(v, "off"); }

}  // namespace

namespace {

// The descriptor of an open, locked, exclusive tty; -1 with the error
// recorded otherwise.
int OpenExclusive(const std::string& link) {
  // Only a terminal device plays a port.
  PortNode node;
  if (!StatPort(link, node)) return -1;
  if (!S_ISCHR(node.st.st_mode)) return Fail(ENOTTY), -1;
  // Before our own open, so our descriptor cannot count.
  if (HeldOpenElsewhere(node)) return Fail(EBUSY), -1;
  int fd = ::open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return RecordError(DeviceOpenError(link)), -1;
  termios2_t t{};
  bool ok = GetTermios(fd, t) && (::flock(fd, LOCK_EX | LOCK_NB) == 0 || Fail()) &&
            (::ioctl(fd, TIOCEXCL) == 0 || Fail());
  if (!ok) ::close(fd);
  return ok ? fd : -1;
}

}  // namespace

PortHandle OpenPort(const std::string& devicePath) {
  constexpr std::string_view kPrefix = "\\\\.\\";
  std::string_view path(devicePath);
  std::string link = path.substr(0, kPrefix.size()) == kPrefix
                         ? PortNodePath(path.substr(kPrefix.size()))
                         : std::string();
  if (link.empty()) return Fail(ENOENT), kInvalidPortHandle;
  int fd = OpenExclusive(link);
  if (fd < 0) return kInvalidPortHandle;

  std::lock_guard<std::mutex> lock(g_mutex);
  for (int slot = 0; slot < kSlots; ++slot) {
    Port& p = g_ports[slot];
    if (p.fd >= 0) continue;
    p.fd = fd;
    p.generation = (p.generation + 1) & 0x00FFFFFF;
    p.timeouts = CommTimeouts{};
    return MakeHandle(slot, p.generation);
  }
  ::ioctl(fd, TIOCNXCL);
  ::close(fd);
  return Fail(EMFILE), kInvalidPortHandle;
}

PortOpenBatch::PortOpenBatch() { procscan::BeginBatch(); }

PortOpenBatch::~PortOpenBatch() { procscan::EndBatch(); }

bool SetupPortQueues(PortHandle h, uint32_t, uint32_t) {
  // The tty layer sizes its own buffers; only the handle is checked.
  Port p;
  return Lookup(h, p);
}

bool GetPortState(PortHandle h, LineState& state) {
  Port p;
  termios2_t t{};
  if (!Lookup(h, p) || !GetTermios(p.fd, t)) return false;
  state.baudRate = t.c_ospeed;
  switch (t.c_cflag & CSIZE) {
    case CS5: state.byteSize = 5; break;
    case CS6: state.byteSize = 6; break;
    case CS7: state.byteSize = 7; break;
    default: state.byteSize = 8; break;
  }
  if (!(t.c_cflag & PARENB)) state.parity = 0;
  else if (t.c_cflag & CMSPAR) state.parity = (t.c_cflag & PARODD) ? 3 : 4;
  else state.parity = (t.c_cflag & PARODD) ? 1 : 2;
  state.stopBits = (t.c_cflag & CSTOPB) ? 2 : 0;
  state.native.fill(0);
  std::memcpy(state.native.data(), &t, sizeof t);
  std::memcpy(state.native.data() + kMarkAt, &kNativeMark, sizeof kNativeMark);
  return true;
}

namespace {

// The mode text's settings applied to a copy; false for a text that does
// not parse.
bool ApplyModeText(const std::string& settings, LineState& state) {
  LineState s = state;
  std::string_view rest(settings);
  bool any = false;
  while (true) {
    size_t b = rest.find_first_not_of(" \t");
    if (b == std::string_view::npos) break;
    rest.remove_prefix(b);
    size_t e = rest.find_first_of(" \t");
    std::string_view item = rest.substr(0, e);
    rest.remove_prefix(e == std::string_view::npos ? rest.size() : e);
    size_t eq = item.find('=');
    if (eq == std::string_view::npos) return false;
    std::string_view key = item.substr(0, eq);
    std::string_view val = item.substr(eq + 1);
    uint32_t n = 0;
    if (EqualNoCase(key, "baud")) {
      if (!ParseNumber(val, n) || n == 0) return false;
      s.baudRate = n;
    } else if (EqualNoCase(key, "parity")) {
      if (val.size() != 1) return false;
      switch (std::tolower(static_cast<unsigned char>(val[0]))) {
        case 'n': s.parity = 0; break;
        case 'o': s.parity = 1; break;
        case 'e': s.parity = 2; break;
        case 'm': s.parity = 3; break;
        case 's': s.parity = 4; break;
        default: return false;
      }
    } else if (EqualNoCase(key, "data")) {
      if (!ParseNumber(val, n) || n < 5 || n > 8) return false;
      s.byteSize = static_cast<uint8_t>(n);
    } else if (EqualNoCase(key, "stop")) {
      if (val == "1") s.stopBits = 0;
      else if (val == "1.5") s.stopBits = 1;
      else if (val == "2") s.stopBits = 2;
      else return false;
    } else if (EqualNoCase(key, "to") || EqualNoCase(key, "xon") || EqualNoCase(key, "odsr") ||
               EqualNoCase(key, "octs") || EqualNoCase(key, "idsr")) {
      // Accepted and left alone: the line runs without flow control.
      if (!IsOnOff(val)) return false;
    } else if (EqualNoCase(key, "dtr") || EqualNoCase(key, "rts")) {
      if (!IsOnOff(val) && !EqualNoCase(val, "hs") && !EqualNoCase(val, "tg")) return false;
    } else {
      return false;
    }
    any = true;
  }
  if (!any) return false;
  state = s;
  return true;
}

}  // namespace

bool BuildPortState(const std::string& settings, LineState& state) {
  return ApplyModeText(settings, state) || Fail(EINVAL);
}

bool SetPortState(PortHandle h, const LineState& state) {
  Port p;
  if (!Lookup(h, p)) return false;
  if (state.baudRate == 0 || state.byteSize < 5 || state.byteSize > 8 || state.parity > 4 ||
      state.stopBits > 2)
    return Fail(EINVAL);
  termios2_t t{};
  uint32_t mark = 0;
  std::memcpy(&mark, state.native.data() + kMarkAt, sizeof mark);
  if (mark == kNativeMark) std::memcpy(&t, state.native.data(), sizeof t);
  else if (!GetTermios(p.fd, t)) return false;

  // Raw bytes, no flow control, receiver on, modem lines ignored.
  t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                      IXON | IXOFF | IXANY | INPCK | IUCLC | IMAXBEL);
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | CBAUD |
                                      (CBAUD << IBSHIFT));
  t.c_cflag |= CREAD | CLOCAL | BOTHER | (BOTHER << IBSHIFT);
  static const tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
  t.c_cflag |= kSizes[state.byteSize - 5];
  switch (state.parity) {
    case 1: t.c_cflag |= PARENB | PARODD; break;
    case 2: t.c_cflag |= PARENB; break;
    case 3: t.c_cflag |= PARENB | PARODD | CMSPAR; break;
    case 4: t.c_cflag |= PARENB | CMSPAR; break;
    default: break;
  }
  if (state.parity != 0) t.c_iflag |= INPCK;
  if (state.stopBits != 0) t.c_cflag |= CSTOPB;
  t.c_ispeed = state.baudRate;
  t.c_ospeed = state.baudRate;
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  return ::ioctl(p.fd, TCSETS2, &t) == 0 || Fail();
}

bool SetPortTimeouts(PortHandle h, const CommTimeouts& timeouts) {
  if (h < 0) return Fail(EBADF);
  int slot = static_cast<int>(h % kSlots);
  auto generation = static_cast<uint32_t>(h / kSlots);
  std::lock_guard<std::mutex> lock(g_mutex);
  Port& p = g_ports[slot];
  if (p.fd < 0 || p.generation != generation) return Fail(EBADF);
  p.timeouts = timeouts;
  return true;
}

bool ReadPort(PortHandle h, void* buffer, uint32_t count, uint32_t& got) {
  got = 0;
  Port p;
  if (!Lookup(h, p)) return false;
  if (count == 0) return true;
  const CommTimeouts& to = p.timeouts;
  auto* out = static_cast<uint8_t*>(buffer);
  const auto start = Clock::now();

  // The COMMTIMEOUTS cases: MAXDWORD/0/0 returns what is there now;
  // MAXDWORD/MAXDWORD/C waits up to C for the first byte and returns with
  // it; otherwise a total deadline (multiplier * count + constant, none
  // when both are 0) and an interval limit between bytes (0: none).
  const bool immediate = to.readIntervalTimeout == kMaxDword &&
                         to.readTotalTimeoutMultiplier == 0 && to.readTotalTimeoutConstant == 0;
  const bool firstByte = to.readIntervalTimeout == kMaxDword &&
                         to.readTotalTimeoutMultiplier == kMaxDword &&
                         to.readTotalTimeoutConstant > 0 && to.readTotalTimeoutConstant < kMaxDword;
  uint64_t totalMs = firstByte ? to.readTotalTimeoutConstant
                               : static_cast<uint64_t>(to.readTotalTimeoutMultiplier) * count +
                                     to.readTotalTimeoutConstant;
  const bool limited = immediate || totalMs > 0;
  const auto deadline = start + std::chrono::milliseconds(immediate ? 0 : totalMs);
  const uint32_t interval =
      (to.readIntervalTimeout == kMaxDword || firstByte) ? 0 : to.readIntervalTimeout;
  auto lastByte = start;
  // A hung-up tty (the box's side closed) polls readable for good while
  // read gives 0, as an idle line does with VMIN 0: once poll has said
  // so, a read of nothing is the end of the line, not a wait.
  bool hungUp = false;

  while (got < count) {
    ssize_t n = ::read(p.fd, out + got, count - got);
    if (n > 0) {
      got += static_cast<uint32_t>(n);
      lastByte = Clock::now();
      if (firstByte) break;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return got > 0 || Fail();  // the device went away
    if (n == 0 && hungUp) return got > 0 || Fail(EIO);
    if (immediate) {
      // Nothing now: an idle line, or one whose box was pulled.
      struct pollfd pfd {
        p.fd, POLLIN, 0
      };
      if (got == 0 && ::poll(&pfd, 1, 0) > 0 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)))
        return Fail(EIO);
      break;
    }

    int wait = MsLeft(limited, deadline);
    if (interval && got > 0) {
      int gap = MsLeft(true, lastByte + std::chrono::milliseconds(interval));
      wait = wait < 0 ? gap : std::min(wait, gap);
    }
    if (wait == 0) break;
    KeepWaitsPrecise();
    struct pollfd pfd {
      p.fd, POLLIN, 0
    };
    int r = ::poll(&pfd, 1, wait);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return got > 0 || Fail();
    if (r > 0 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL))) {
      if (!(pfd.revents & POLLIN)) return got > 0 || Fail(EIO);
      hungUp = true;  // read once more: what arrived before the hang-up comes first
    }
  }
  return true;
}

bool WritePort(PortHandle h, const void* buffer, uint32_t count, uint32_t& put) {
  put = 0;
  Port p;
  if (!Lookup(h, p)) return false;
  const auto* in = static_cast<const uint8_t*>(buffer);
  const CommTimeouts& to = p.timeouts;
  uint64_t totalMs =
      static_cast<uint64_t>(to.writeTotalTimeoutMultiplier) * count + to.writeTotalTimeoutConstant;
  const bool limited = totalMs > 0;
  const auto deadline = Clock::now() + std::chrono::milliseconds(totalMs);
  while (put < count) {
    ssize_t n = ::write(p.fd, in + put, count - put);
    if (n > 0) {
      put += static_cast<uint32_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return put > 0 || Fail();
    int wait = MsLeft(limited, deadline);
    if (wait == 0) break;  // timed out: the count tells how far it got
    KeepWaitsPrecise();
    struct pollfd pfd {
      p.fd, POLLOUT, 0
    };
    int r = ::poll(&pfd, 1, wait);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return put > 0 || Fail();
    if (r > 0 && !(pfd.revents & POLLOUT) && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)))
      return put > 0 || Fail(EIO);
  }
  return true;
}

bool PurgePort(PortHandle h, uint32_t flags) {
  Port p;
  if (!Lookup(h, p)) return false;
  const bool rx = flags & (kPurgeRxAbort | kPurgeRxClear);
  const bool tx = flags & (kPurgeTxAbort | kPurgeTxClear);
  if (!rx && !tx) return true;
  int which = rx && tx ? TCIOFLUSH : rx ? TCIFLUSH : TCOFLUSH;
  return ::ioctl(p.fd, TCFLSH, which) == 0 || Fail();
}

void ClosePort(PortHandle h) {
  Port p;
  int slot = -1;
  if (!Lookup(h, p, &slot)) return;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_ports[slot].fd != p.fd || g_ports[slot].generation != p.generation) return;
    g_ports[slot].fd = -1;
  }
  // The exclusive flag belongs to the tty, not to our descriptor: leave
  // the device as we found it.
  ::ioctl(p.fd, TIOCNXCL);
  ::close(p.fd);
}

std::string NativePortPath(const std::string& portName) {
  if (AttachedBoxSource() == BoxSource::System) return systembox::SystemPortTty(portName);
  std::string link = LinkPath(portName);
  if (link.empty()) return {};
  char buf[4096];
  ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
  if (n <= 0) return {};
  std::string target(buf, static_cast<size_t>(n));
  if (target.front() != '/') target = QirPrefix() + "/dosdevices/" + target;
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return {};
  return target;
}

}  // namespace qir::platform
