#include "PtyBox.h"

#include <sys/ioctl.h>
// The kernel's termios2 (any rate); <termios.h> would clash with it.
#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "ProcessLife.h"
#include "Types.h"
#include "qir/platform/linux/RegFile.h"

namespace qir::sim {

namespace fs = std::filesystem;
namespace reg = qir::platform;

namespace {

// A program writes one record and waits for the answer: a line quiet this
// long ends one write.
constexpr uint64_t kQuietMs = 2;
// How often the rate and the presence are looked at when nothing happens.
constexpr uint64_t kIdleMs = 5;

constexpr char kPortsClassGuid[] = "{4d36e978-e325-11ce-bfc1-08002be10318}";

// Raised inside the registry update so the file stays untouched.
struct PortUnavailable : std::runtime_error {
  using std::runtime_error::runtime_error;
};

using qir::UpperCase;

// The port's link in the prefix, named in lower case as Wine names it.
std::string LinkPath(const std::string& prefix, const std::string& port) {
  std::string name = port;
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return prefix + "/dosdevices/" + name;
}

uint32_t ReadRate(int master) {
  struct termios2 t {};
  if (::ioctl(master, TCGETS2, &t) != 0) return 0;
  return t.c_ospeed;
}

// The rate a box that has just come onto the bus shows.
constexpr uint32_t kFreshRate = 9600;

bool SetRate(int master, uint32_t rate) {
  struct termios2 t {};
  if (::ioctl(master, TCGETS2, &t) != 0) return false;
  t.c_cflag = (t.c_cflag & ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT))) | BOTHER |
              (BOTHER << IBSHIFT);
  t.c_ispeed = t.c_ospeed = rate;
  return ::ioctl(master, TCSETS2, &t) == 0;
}

// What cfmakeraw does, so the line carries bytes unchanged even before the
// program sets it up.
bool MakeRaw(int master) {
  struct termios2 t {};
  if (::ioctl(master, TCGETS2, &t) != 0) return false;
  t.c_iflag &=
      ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  t.c_cflag |= CS8 | CREAD | CLOCAL;
  return ::ioctl(master, TCSETS2, &t) == 0;
}

std::string SerialCommPath() { return reg::LocalMachinePath(kSerialCommKey); }
std::string EnumPath(const std::string& instance) {
  return reg::LocalMachinePath(std::string(kUsbEnumKey) + "\\" + instance);
}

// The port in a friendly name "USB Serial Device (COM5)", upper case.
std::string PortOfFriendlyName(const std::string& friendly) {
  std::string up = UpperCase(friendly);
  size_t at = up.find("(COM");
  if (at == std::string::npos) return {};
  size_t end = up.find(')', at);
  return up.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
}

bool InSerialComm(const reg::RegFile& r, const std::string& port) {
  for (const std::string& name : r.ValueNames(SerialCommPath())) {
    const reg::RegData* d = r.GetValue(SerialCommPath(), name);
    if (d && UpperCase(reg::RegText(*d)) == port) return true;
  }
  return false;
}

constexpr char kTtyLink[] = "tty";
constexpr char kPublishedFile[] = "published";  // the port, then the SERIALCOMM value name

std::string PtyRoot(const std::string& prefix) { return prefix + "/pty"; }

// A box's folder name: its process and that process's start, so a folder
// is known as left behind once that process has ended, even when its pid
// has been given to another.
std::string FolderName(pid_t pid, uint64_t start, unsigned n) {
  return std::to_string(pid) + "." + std::to_string(start) + "." + std::to_string(n);
}

bool ParseFolderName(const std::string& name, pid_t& pid, uint64_t& start) {
  unsigned long long p = 0, t = 0, n = 0;
  char tail = 0;
  if (std::sscanf(name.c_str(), "%llu.%llu.%llu%c", &p, &t, &n, &tail) != 3 || p == 0 ||
      p > 0x7FFFFFFF)
    return false;
  pid = static_cast<pid_t>(p);
  start = t;
  return true;
}

// "/proc/812/" for a link a box of process 812 made.
std::string ProcessPart(pid_t pid) { return "/proc/" + std::to_string(pid) + "/"; }

// Points `link` at `target`, replacing what was there in one step.
bool ReplaceSymlink(const std::string& target, const std::string& link) {
  const std::string fresh = link + ".new";
  ::unlink(fresh.c_str());
  return ::symlink(target.c_str(), fresh.c_str()) == 0 &&
         ::rename(fresh.c_str(), link.c_str()) == 0;
}

// A link that opens nothing was left by a box that was killed.
bool LiveLink(const std::string& prefix, const std::string& port) {
  std::error_code ec;
  return fs::exists(LinkPath(prefix, port), ec);
}

bool PortTaken(const reg::RegFile& r, const std::string& prefix, const std::string& port,
               const std::string& instance) {
  if (InSerialComm(r, port) || LiveLink(prefix, port)) return true;
  // Windows keeps a port number for every box it has seen.
  std::string enumRoot = reg::LocalMachinePath(kUsbEnumKey);
  for (const std::string& other : r.SubkeyNames(enumRoot)) {
    if (other == instance) continue;
    const reg::RegData* d = r.GetValue(enumRoot + "\\" + other, "FriendlyName");
    if (d && PortOfFriendlyName(reg::RegText(*d)) == port) return true;
  }
  return false;
}

std::string ChoosePort(const reg::RegFile& r, const std::string& prefix,
                       const std::string& instance) {
  // A box seen before gets its old number back, as on Windows.
  if (const reg::RegData* d = r.GetValue(EnumPath(instance), "FriendlyName")) {
    std::string old = PortOfFriendlyName(reg::RegText(*d));
    if (!old.empty() && !PortTaken(r, prefix, old, instance)) return old;
  }
  for (int n = 3; n < 256; ++n) {
    std::string port = "COM" + std::to_string(n);
    if (!PortTaken(r, prefix, port, instance)) return port;
  }
  throw PortUnavailable("no free COM port number");
}

std::string ChooseValueName(const reg::RegFile& r, const std::string& preferred) {
  if (!preferred.empty() && !r.GetValue(SerialCommPath(), preferred)) return preferred;
  for (int n = 0; n < 1000; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "\\Device\\USBSER%03d", n);
    if (!r.GetValue(SerialCommPath(), name)) return name;
  }
  throw PortUnavailable("no free SERIALCOMM value name");
}

void WriteEnumerationKey(reg::RegFile& r, const std::string& instance, const std::string& port) {
  const std::string key = EnumPath(instance);
  using namespace std::string_literals;
  r.SetValue(key, "DeviceDesc",
             reg::RegString("@mdmcpq.inf,%usbser.devicedesc%;USB Serial Device"));
  r.SetValue(key, "LocationInformation", reg::RegString("Port_#0001.Hub_#0001"));
  r.SetValue(key, "Capabilities", reg::RegDword(0x84));
  r.SetValue(
      key, "HardwareID",
      reg::RegString("USB\\VID_0403&PID_6002&REV_0100\0USB\\VID_0403&PID_6002"s, reg::kRegMultiSz));
  r.SetValue(
      key, "CompatibleIDs",
      reg::RegString("USB\\Class_02&SubClass_02&Prot_01\0USB\\Class_02&SubClass_02\0USB\\Class_02"s,
                     reg::kRegMultiSz));
  r.SetValue(key, "ClassGUID", reg::RegString(kPortsClassGuid));
  r.SetValue(key, "Class", reg::RegString("Ports"));
  r.SetValue(key, "Service", reg::RegString("usbser"));
  r.SetValue(key, "Driver", reg::RegString(std::string(kPortsClassGuid) + "\\0003"));
  r.SetValue(key, "Mfg", reg::RegString("@mdmcpq.inf,%msft%;Microsoft"));
  r.SetValue(key, "FriendlyName", reg::RegString("USB Serial Device (" + port + ")"));
  r.SetValue(key, "ConfigFlags", reg::RegDword(0));
  r.SetValue(key + "\\Device Parameters", "PortName", reg::RegString(port));
}

}  // namespace

PtyBox::PtyBox(BoxModel& box, std::string prefix) : box_(box), prefix_(std::move(prefix)) {}

PtyBox::~PtyBox() { Stop(); }

std::string PtyBox::Port() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return port_;
}

std::string PtyBox::Entry() const { return box_.Config().instanceId + " [" + Port() + "]"; }

std::string PtyBox::SlavePath() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return slave_;
}

bool PtyBox::OpenPty(std::string& error) {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  char name[128];
  if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0 ||
      ::ptsname_r(master_, name, sizeof name) != 0 || !MakeRaw(master_)) {
    error = std::string("cannot make a pseudo-terminal: ") + std::strerror(errno);
    return false;
  }
  // Before anyone can reach the new slave through the port link.
  if (!ReplaceSymlink(name, folder_ + "/" + kTtyLink)) {
    error = "cannot link " + folder_ + "/" + kTtyLink + ": " + std::strerror(errno);
    return false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  slave_ = name;
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify_ < 0 || ::inotify_add_watch(inotify_, slave_.c_str(),
                                          IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0) {
    error = "cannot watch " + slave_ + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

void PtyBox::ClosePty() {
  if (inotify_ >= 0) ::close(inotify_);
  if (master_ >= 0) ::close(master_);
  inotify_ = master_ = -1;
}

// Closing the master fails every read and write of a program that still
// holds the old slave, as an unplugged device does.
bool PtyBox::HangUp() {
  ClosePty();
  std::string error;
  if (OpenPty(error)) return true;
  std::fprintf(stderr, "boxsim: %s\n", error.c_str());
  return false;
}

std::string PtyBox::LinkTarget() const {
  return ProcessPart(::getpid()) + "fd/" + std::to_string(folderFd_) + "/" + kTtyLink;
}

bool PtyBox::MakeFolder(std::string& error) {
  static std::atomic<unsigned> made{0};
  const pid_t pid = ::getpid();
  folder_ = PtyRoot(prefix_) + "/" + FolderName(pid, ProcessStartTime(pid), ++made);
  std::error_code ec;
  fs::create_directories(folder_, ec);
  if (!ec) folderFd_ = ::open(folder_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (ec || folderFd_ < 0) {
    error = "cannot make " + folder_ + ": " + (ec ? ec.message() : std::strerror(errno));
    return false;
  }
  return true;
}

bool PtyBox::Start(std::string& error) {
  if (!MakeFolder(error) || !OpenPty(error)) {
    Stop();
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    port_ = UpperCase(box_.Config().port);
  }
  std::error_code ec;
  fs::create_directories(prefix_ + "/dosdevices", ec);
  if (!Publish(error)) {
    Stop();
    return false;
  }
  stop_ = false;
  worker_ = std::thread([this] { Serve(); });
  return true;
}

void PtyBox::Stop() {
  stop_ = true;
  if (worker_.joinable()) worker_.join();
  Unpublish();
  ClosePty();
  if (folderFd_ >= 0) ::close(folderFd_);
  folderFd_ = -1;
  if (!folder_.empty()) {
    std::error_code ec;
    fs::remove_all(folder_, ec);
    folder_.clear();
  }
}

bool PtyBox::Publish(std::string& error) {
  const std::string instance = box_.Config().instanceId;
  std::string port, valueName, link;
  const std::string target = LinkTarget();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    port = port_;
    valueName = valueName_;
  }
  bool fixedPort = !box_.Config().port.empty();
  bool written = false;
  try {
    written = reg::UpdateRegistryFile(prefix_ + "/system.reg", [&](reg::RegFile& r) {
      if (!fixedPort) port = ChoosePort(r, prefix_, instance);
      else if (InSerialComm(r, port) || LiveLink(prefix_, port))
        throw PortUnavailable(port + " is in use");
      valueName = ChooseValueName(r, valueName);
      // Written first, so what a killed box added can always be found.
      std::ofstream(folder_ + "/" + kPublishedFile, std::ios::trunc) << port << "\n"
                                                                     << valueName << "\n";
      r.SetValue(SerialCommPath(), valueName, reg::RegString(port));
      WriteEnumerationKey(r, instance, port);
      // Last, under the registry lock, so two boxes never take one number.
      link = LinkPath(prefix_, port);
      std::error_code ec;
      fs::remove(link, ec);  // dangling: a live one made the port count as taken
      if (::symlink(target.c_str(), link.c_str()) != 0)
        throw PortUnavailable("cannot link " + link + ": " + std::strerror(errno));
    });
  } catch (const PortUnavailable& e) {
    error = e.what();
    return false;
  }
  if (!written) {
    if (!link.empty()) ::unlink(link.c_str());
    error = "cannot write " + prefix_ + "/system.reg";
    return false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  port_ = port;
  valueName_ = valueName;
  published_ = true;
  return true;
}

void PtyBox::Unpublish() {
  std::string port, valueName;
  const std::string target = LinkTarget();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!published_) return;
    published_ = false;
    port = port_;
    valueName = valueName_;
  }
  reg::UpdateRegistryFile(prefix_ + "/system.reg", [&](reg::RegFile& r) {
    r.DeleteValue(SerialCommPath(), valueName);
    // Only our own link: the number may have gone to another box meanwhile.
    std::string link = LinkPath(prefix_, port);
    std::error_code ec;
    if (fs::read_symlink(link, ec) == fs::path(target)) fs::remove(link, ec);
  });
  std::error_code ec;
  fs::remove(folder_ + "/" + kPublishedFile, ec);
}

void PtyBox::RemoveLeftovers(const std::string& prefix) {
  struct Leftover {
    fs::path folder;
    std::string owner;  // "/proc/<pid>/", what its links begin with
    std::string port, valueName;
  };
  std::vector<Leftover> left;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(PtyRoot(prefix), ec)) {
    pid_t pid = 0;
    uint64_t start = 0;
    if (!ParseFolderName(e.path().filename().string(), pid, start) || ProcessAlive(pid, start))
      continue;
    Leftover l{e.path(), ProcessPart(pid), {}, {}};
    std::ifstream published(e.path() / kPublishedFile);
    std::getline(published, l.port);
    std::getline(published, l.valueName);
    left.push_back(std::move(l));
  }
  if (left.empty()) return;
  // Under the registry lock, as boxes publish, so no box's fresh link goes.
  reg::UpdateRegistryFile(prefix + "/system.reg", [&](reg::RegFile& r) {
    for (const Leftover& l : left) {
      if (l.port.empty()) continue;
      const reg::RegData* d = r.GetValue(SerialCommPath(), l.valueName);
      if (d && UpperCase(reg::RegText(*d)) == l.port) r.DeleteValue(SerialCommPath(), l.valueName);
    }
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(prefix + "/dosdevices", ec)) {
      std::error_code lec;
      const std::string target = fs::read_symlink(e.path(), lec).string();
      for (const Leftover& l : left)
        // One that still opens something is a live box's whose process
        // took the pid of the one that ended.
        if (!lec && target.rfind(l.owner, 0) == 0 && !fs::exists(e.path(), lec))
          fs::remove(e.path(), lec);
    }
  });
  for (const Leftover& l : left) fs::remove_all(l.folder, ec);
}

void PtyBox::Serve() {
  std::vector<uint8_t> gathered;
  uint64_t lastByteAt = 0;
  std::vector<uint8_t> unsent;
  int opens = 0;
  uint32_t rate = ReadRate(master_);
  bool present = true;

  auto readMaster = [&](uint64_t now) {
    uint8_t buf[4096];
    for (;;) {
      ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) break;  // EAGAIN, or EIO once the slave is closed
      gathered.insert(gathered.end(), buf, buf + n);
      lastByteAt = now;
    }
  };
  auto deliver = [&](uint64_t now) {
    if (gathered.empty()) return;
    box_.Receive(gathered.data(), gathered.size(), now);
    gathered.clear();
  };
  auto followRate = [&](uint64_t now) {
    uint32_t r = ReadRate(master_);
    if (r != rate) {
      rate = r;
      box_.LineRate(rate, now);
    }
  };

  while (!stop_) {
    // A sync asked for before this pass is answered once the pass has read
    // everything the kernel holds and handed the box all gathered bytes.
    uint64_t syncing = syncWanted_;
    uint64_t now = SteadyNowMs();
    uint64_t wait = kIdleMs;
    if (!gathered.empty())
      wait = std::min(wait, lastByteAt + kQuietMs > now ? lastByteAt + kQuietMs - now : 0);
    if (std::optional<uint64_t> due = box_.NextOutputDue())
      wait = std::min(wait, *due > now ? *due - now : 0);
    pollfd fds[2] = {{inotify_, POLLIN, 0}, {master_, 0, 0}};
    if (opens > 0) fds[1].events = static_cast<short>(POLLIN | (unsent.empty() ? 0 : POLLOUT));
    ::poll(fds, opens > 0 ? 2 : 1, static_cast<int>(wait));
    now = SteadyNowMs();

    if (opens > 0) readMaster(now);

    alignas(inotify_event) char events[4096];
    ssize_t n;
    while ((n = ::read(inotify_, events, sizeof events)) > 0) {
      for (char* p = events; p < events + n;) {
        auto* ev = reinterpret_cast<inotify_event*>(p);
        p += sizeof(inotify_event) + ev->len;
        if (ev->mask & IN_OPEN) {
          deliver(now);
          if (++opens == 1) {
            rate = ReadRate(master_);
            box_.LineOpened(rate, now);
          }
        } else if (ev->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) {
          if (opens == 0) continue;
          readMaster(now);
          deliver(now);
          // The rate outlives the close: the mode request shows here.
          followRate(now);
          if (--opens == 0) {
            box_.LineClosed(now);
            unsent.clear();
          }
        }
      }
    }

    if (!gathered.empty() && now - lastByteAt >= kQuietMs) deliver(now);
    if (opens > 0) followRate(now);

    bool nowPresent = box_.Present(now);
    if (nowPresent != present) {
      present = nowPresent;
      if (present) {
        // A box back on the bus is a new device: the rate the last program
        // left on the slave must not turn its next bare open and close into
        // another mode request. Nobody can have opened it meanwhile, as the
        // link was gone.
        if (opens == 0 && SetRate(master_, kFreshRate)) rate = kFreshRate;
        std::string error;
        if (!Publish(error)) std::fprintf(stderr, "boxsim: %s\n", error.c_str());
      } else {
        Unpublish();
        if (opens > 0 && HangUp()) opens = 0, gathered.clear(), unsent.clear();
      }
    }
    if (opens > 0 && !box_.AcceptsWrites(now) && HangUp()) {
      // A line that takes nothing more: the program's writes fail.
      opens = 0, gathered.clear(), unsent.clear();
      box_.LineClosed(now);
      std::string error;
      Unpublish();
      if (!Publish(error)) std::fprintf(stderr, "boxsim: %s\n", error.c_str());
    }

    uint8_t out[4096];
    size_t got;
    while ((got = box_.TakeOutput(out, sizeof out, now)) > 0) {
      // Nobody listens on a closed line; its bytes are lost.
      if (opens > 0) unsent.insert(unsent.end(), out, out + got);
    }
    if (opens > 0 && !unsent.empty()) {
      ssize_t w = ::write(master_, unsent.data(), unsent.size());
      if (w > 0) unsent.erase(unsent.begin(), unsent.begin() + w);
    }
    if (gathered.empty()) syncDone_ = syncing;
  }
}

bool PtyBox::Sync() {
  uint64_t want = ++syncWanted_;
  // The loop passes at least every few milliseconds; this is only a guard.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (syncDone_ < want) {
    if (stop_ || !worker_.joinable() || std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

}  // namespace qir::sim
