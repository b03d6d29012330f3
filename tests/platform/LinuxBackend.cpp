// The contract suites' fixtures on Linux: a pseudo-terminal with an echo on
// its master side in a private prefix, the registry file of a private
// prefix, the probe library built beside the test program.
#include <asm/termbits.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <thread>

#include "Backend.h"
#include "qir/platform/Paths.h"
#include "qir/platform/linux/RegFile.h"
#include "qir/test/TempDir.h"

namespace qir::test {

namespace fs = std::filesystem;
namespace pf = qir::platform;

// Gives the shared tests their Linux fixtures. The sound, loop-line and port-holder fixtures clean
// up when the returned pointer is released. A loop line is a pseudo-terminal whose slave is linked
// as com12 in a private prefix, while a background thread writes back what arrives at the master.
// The registry fixture caches no values: it updates or re-reads the prefix's file on each call.
// The echo thread and its owner share the stop flag and the master descriptor, so the thread must
// end before the descriptor is closed.
Backend ThisBackend() { return Backend::Posix; }
bool RunningOnWine() { return false; }
void Note(const std::string& what) { std::cout << "[  NOTE    ] " << what << "\n"; }
void SetSystemCode(int code) { errno = code; }

// Points ALSA at a config whose default device discards its output, for as long as the returned
// handle lives. The destructor body runs before the prefix member is destroyed, so the variable
// stops naming the file first.
std::shared_ptr<void> UseSoundOutput() {
  struct Output {
    TempPrefix prefix;  // no box listens in it
    Output() {
      SetEnv("ALSA_CONFIG_PATH", prefix.WriteText("asound.conf", "pcm.!default { type null }\n"));
    }
    ~Output() { SetEnv("ALSA_CONFIG_PATH", ""); }
  };
  return std::make_shared<Output>();
}

std::shared_ptr<const LibraryNames> PlaceLibraries() {
  // The build puts the probe beside the test program already.
  return std::make_shared<LibraryNames>(
      LibraryNames{"libqirprobe.dll", ProbeFile(), "libz.so.1", "zlibVersion"});
}

std::string ProbeFile() { return pf::ExecutableDir() + "/libqirprobe.so"; }

// RTLD_NOW resolves the symbols at once, so a library with missing dependencies counts as refused.
// The handle is closed again; only the answer is kept.
bool SystemLoaderTakes(const std::string& name) {
  void* h = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (h) ::dlclose(h);
  return h != nullptr;
}

namespace {

class FileScratch : public ScratchRegistry {
 public:
  explicit FileScratch(const std::string& tag) : path_("SOFTWARE\\QirTest\\" + tag) {
    Update([&](pf::RegFile& r) { r.CreateKey(Full()); });
  }
  const std::string& Path() const override { return path_; }
  bool Set(const std::string& name, uint32_t type, const std::vector<uint8_t>& bytes) override {
    return Update([&](pf::RegFile& r) { r.SetValue(Full(), name, pf::RegBinary(bytes, type)); });
  }
  bool AddSubkey(const std::string& name) override {
    return Update([&](pf::RegFile& r) { r.CreateKey(Full() + "\\" + name); });
  }
  // Reads the file afresh, so changes made by other code show up. When the value is missing, type
  // and bytes stay as the caller left them.
  bool Get(const std::string& name, uint32_t& type, std::vector<uint8_t>& bytes) override {
    const pf::RegFile file = pf::ReadRegistryFile(prefix_.RegPath());
    const pf::RegData* d = file.GetValue(Full(), name);
    if (!d) return false;
    type = d->type;
    bytes = d->bytes;
    return true;
  }
  bool Exists(const std::string& path) override {
    return pf::ReadRegistryFile(prefix_.RegPath()).FindKey(pf::LocalMachinePath(path)) != nullptr;
  }

 private:
  std::string Full() const { return pf::LocalMachinePath(path_); }
  template <class F>
  bool Update(F change) {
    return pf::UpdateRegistryFile(prefix_.RegPath(), change);
  }
  TempPrefix prefix_;
  std::string path_;
};

}  // namespace

std::unique_ptr<ScratchRegistry> MakeScratchRegistry(const std::string& tag) {
  return std::make_unique<FileScratch>(tag);
}

namespace {

// A child that holds `path` open with a plain open until it is killed.
class HoldingProcess {
 public:
  // The pipe makes the constructor wait until the child has tried its open, so held() is settled
  // on return. The child reports 'y' or 'n' and then pauses forever; it must never return into the
  // test program's code.
  explicit HoldingProcess(const std::string& path) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
      char c = fd >= 0 ? 'y' : 'n';
      (void)!::write(ready[1], &c, 1);
      for (;;) ::pause();
    }
    char c = 0;
    held_ = pid_ > 0 && ::read(ready[0], &c, 1) == 1 && c == 'y';
    ::close(ready[0]);
    ::close(ready[1]);
  }
  // SIGKILL ends the pausing child, which closes its descriptor; waitpid then reaps it, so the
  // port is free once this returns.
  ~HoldingProcess() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  bool held() const { return held_; }

 private:
  pid_t pid_ = -1;
  bool held_ = false;
};

struct Descriptor {
  explicit Descriptor(int d) : fd(d) {}
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
  int fd;
};

class PtyLoop : public LoopLine {
 public:
  explicit PtyLoop(int master) : master_(master), slave_(::ptsname(master)) {
    fs::create_directories(prefix_.Path() / "dosdevices");
    fs::create_symlink(slave_, prefix_.Path() / "dosdevices" / "com12");
    // Started last, when the members Echo() uses are all initialised.
    echo_ = std::thread([this] { Echo(); });
  }
  ~PtyLoop() override {
    // Order matters: the flag ends the loop, join waits for it, and only then is the descriptor
    // closed, so Echo() never touches a closed or reused number.
    stop_ = true;
    echo_.join();
    ::close(master_);
  }
  std::string Port() const override { return "COM12"; }

  pf::LineState FarEnd(pf::PortHandle) override {
    struct termios2 t {};
    pf::LineState s;
    if (::ioctl(master_, TCGETS2, &t) != 0) return s;
    s.baudRate = t.c_ospeed;
    static const uint8_t kSizes[] = {5, 6, 7, 8};
    // CSIZE is a two-bit field and CS6 its lowest step, so the division gives an index from 0 to
    // 3: CS8 / CS6 is 3, which picks 8.
    s.byteSize = kSizes[(t.c_cflag & CSIZE) / CS6];
    s.parity = !(t.c_cflag & PARENB) ? 0 : (t.c_cflag & PARODD) ? 1 : 2;
    s.stopBits = (t.c_cflag & CSTOPB) ? 2 : 0;
    return s;
  }

  // Either holder comes back as shared_ptr<void>, which keeps the real deleter: releasing it kills
  // the child or closes the descriptor. Null means the slave could not be opened.
  std::shared_ptr<void> Hold(Holder how) override {
    if (how == Holder::Process) {
      auto child = std::make_shared<HoldingProcess>(slave_);
      return child->held() ? child : nullptr;
    }
    auto fd = std::make_shared<Descriptor>(::open(slave_.c_str(), O_RDWR | O_NOCTTY));
    return fd->fd >= 0 ? fd : nullptr;
  }

  bool PlantDangling(const std::string& port) override {
    return Link(port, (prefix_.Path() / "gone").string());
  }
  bool PlantNotADevice(const std::string& port) override {
    return Link(port, prefix_.WriteText("plain-file", "not a tty"));
  }

 private:
  // Port names are linked in lower case, as "com12" is. An existing name makes this return false
  // instead of throwing.
  bool Link(const std::string& port, const std::string& target) {
    std::string name = port;
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::error_code ec;
    fs::create_symlink(target, prefix_.Path() / "dosdevices" / name, ec);
    return !ec;
  }
  // Returns every byte; a slave side nobody holds reads as EIO, ignored.
  void Echo() {
    char buf[4096];
    while (!stop_) {
      struct pollfd p {
        master_, POLLIN, 0
      };
      // The 5 ms timeout bounds how long an idle loop takes to notice stop_.
      if (::poll(&p, 1, 5) <= 0) continue;
      ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) {
        // With the slave closed, poll can return at once with a hang-up; the pause keeps the loop
        // from spinning.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        continue;
      }
      // The master is non-blocking, so a write may be partial or fail while the slave's buffer is
      // full. The rest is retried until it is through or stop_ is set.
      for (ssize_t done = 0; done < n && !stop_;) {
        ssize_t w = ::write(master_, buf + done, static_cast<size_t>(n - done));
        if (w > 0) done += w;
      }
    }
  }

  TempPrefix prefix_;
  int master_;
  std::string slave_;
  std::atomic<bool> stop_{false};
  std::thread echo_;
};

}  // namespace

std::unique_ptr<LoopLine> OpenLoopLine(std::string& why) {
  // O_NONBLOCK keeps Echo() from blocking in a write, which would hang the join in the destructor.
  int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    why = "no pseudo-terminal";
    if (master >= 0) ::close(master);
    return nullptr;
  }
  return std::make_unique<PtyLoop>(master);
}

}  // namespace qir::test
