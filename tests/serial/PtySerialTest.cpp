// What only the POSIX serial back-end has: a pseudo-terminal playing a port
// in a private prefix, whose master side this test holds and reads.
#include <asm/termbits.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Backend.h"
#include "UnitCOM.h"
#include "qir/platform/Error.h"
#include "qir/platform/Serial.h"
#include "qir/test/TempDir.h"
#include "qir/test/Wait.h"

namespace qir::test {
namespace {

namespace fs = std::filesystem;
namespace pf = qir::platform;
using qir::TCOMPort;
using Ms = std::chrono::milliseconds;

class PtyPort : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(prefix_.Path() / "dosdevices");
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    slave_ = ptsname(master_);
    Link("com12", slave_);
  }
  void TearDown() override {
    if (master_ >= 0) close(master_);
  }
  void Link(const std::string& name, const std::string& target) {
    fs::create_symlink(target, prefix_.Path() / "dosdevices" / name);
  }
  // The slave's settings, read through the master as the simulator does.
  struct termios2 SlaveTermios() {
    struct termios2 t {};
    EXPECT_EQ(ioctl(master_, TCGETS2, &t), 0);
    return t;
  }
  // Sends `bytes` and waits until the port has them: they go in one write
  // behind a byte read here, and the line discipline passes one write to
  // the slave side whole.
  void FromBox(TCOMPort& port, const std::string& bytes) {
    const std::string sent = "-" + bytes;
    ASSERT_EQ(write(master_, sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
    uint8_t first = 0;
    ASSERT_TRUE(WaitFor([&] { return port.Read(&first, 1) == 1; }));
    ASSERT_EQ(first, '-');
  }
  std::string ToBox(size_t want) {
    std::string got;
    auto end = std::chrono::steady_clock::now() + Ms(2000);
    while (got.size() < want && std::chrono::steady_clock::now() < end) {
      struct pollfd p {
        master_, POLLIN, 0
      };
      if (poll(&p, 1, 50) > 0) {
        char buf[256];
        ssize_t n = read(master_, buf, sizeof buf);
        if (n > 0) got.append(buf, static_cast<size_t>(n));
      }
    }
    return got;
  }
  template <typename F>
  static long long ElapsedMs(F&& f) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration_cast<Ms>(std::chrono::steady_clock::now() - t0).count();
  }

  TempPrefix prefix_;
  std::string slave_;
  int master_ = -1;
};

TEST_F(PtyPort, LowerCaseNameOpensUpperCasePortAndConfiguresRawLine) {
  TCOMPort port;
  ASSERT_TRUE(port.Open("com12", 115200, 10));
  EXPECT_TRUE(port.IsOpen());
  auto t = SlaveTermios();
  EXPECT_EQ(t.c_ospeed, 115200u);
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  // Raw both ways: bytes that a cooked line would change pass untouched.
  const std::string raw("\r\n\x03\x11\x13\xff", 6);
  EXPECT_EQ(port.Write(reinterpret_cast<const uint8_t*>(raw.data()), 6), 6);
  EXPECT_EQ(ToBox(6), raw);
  FromBox(port, raw);
  uint8_t buf[16];
  ASSERT_EQ(port.Read(buf, sizeof buf), 6);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 6), raw);
}

TEST_F(PtyPort, ReopenClosesFirstAndAppliesNewRate) {
  TCOMPort port;
  ASSERT_TRUE(port.Open("COM12", 123456789, 200));
  EXPECT_EQ(SlaveTermios().c_ospeed, 123456789u);
  // The old handle must be gone, or the exclusive open would refuse.
  ASSERT_TRUE(port.Open("COM12", 2000000, 10));
  EXPECT_EQ(SlaveTermios().c_ospeed, 2000000u);
}

TEST_F(PtyPort, TimeoutZeroReturnsAtOnceWithWhatArrived) {
  TCOMPort port;
  ASSERT_TRUE(port.Open("COM12", 2000000, 0));
  uint8_t buf[64];
  int32_t n = -1;
  // No data: a blocking read would hang here for good.
  EXPECT_LT(ElapsedMs([&] { n = port.Read(buf, sizeof buf); }), 100);
  EXPECT_EQ(n, 0);
  FromBox(port, "abc");
  EXPECT_LT(ElapsedMs([&] { n = port.Read(buf, sizeof buf); }), 100);
  EXPECT_EQ(n, 3);
}

TEST_F(PtyPort, TimeoutTenWaitsForFullBufferOrDeadline) {
  TCOMPort port;
  ASSERT_TRUE(port.Open("COM12", 115200, 10));
  uint8_t buf[64];
  int32_t n = -1;
  long long ms = ElapsedMs([&] { n = port.Read(buf, sizeof buf); });
  EXPECT_EQ(n, 0);
  EXPECT_GE(ms, 9);
  EXPECT_LT(ms, 500);
  FromBox(port, "hello");
  ms = ElapsedMs([&] { n = port.Read(buf, sizeof buf); });
  EXPECT_EQ(n, 5);  // what arrived, after waiting out the timeout
  EXPECT_GE(ms, 9);
  // A full buffer returns before the deadline.
  ASSERT_TRUE(port.Open("COM12", 115200, 5000));
  FromBox(port, "12345678");
  ms = ElapsedMs([&] { n = port.Read(buf, 4); });
  EXPECT_EQ(n, 4);
  EXPECT_LT(ms, 2500);
  EXPECT_EQ(port.Read(buf, 4), 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 4), "5678");
}

TEST_F(PtyPort, WriteTimeoutBoundsABlockedWrite) {
  TCOMPort port;
  ASSERT_TRUE(port.Open("COM12", 115200, 20));
  // Nobody reads the master side: the pty fills up and the write must give
  // up after the timeout with the part that went out.
  std::vector<uint8_t> big(4 << 20, 'x');
  int32_t n = -1;
  long long ms = ElapsedMs([&] { n = port.Write(big.data(), static_cast<int32_t>(big.size())); });
  EXPECT_GT(n, 0);
  EXPECT_LT(n, static_cast<int32_t>(big.size()));
  EXPECT_LT(ms, 2000);
}

TEST_F(PtyPort, PurgeDropsPendingInput) {
  TCOMPort port;
  ASSERT_TRUE(port.Open("COM12", 115200, 0));
  FromBox(port, "stale");
  EXPECT_TRUE(port.Purge());
  uint8_t buf[16];
  EXPECT_EQ(port.Read(buf, sizeof buf), 0);
}

// The box went away (the pseudo-terminal's master side closed): the port
// says so until it is closed.
TEST_F(PtyPort, DetachedLineIsGone) {
  pf::PortHandle h = pf::OpenPort("\\\\.\\COM12");
  ASSERT_NE(h, pf::kInvalidPortHandle);
  close(master_);
  master_ = -1;
  uint32_t put = 0;
  EXPECT_FALSE(pf::WritePort(h, "x", 1, put));
  EXPECT_EQ(pf::LastError().kind, pf::ErrorKind::Gone) << pf::LastError().text;
  pf::ClosePort(h);
}

// A read on a detached line fails as ReadFile on a gone device does; a
// hung-up tty polls readable, so a read that took that for "wait on" would
// spin through its whole time-out on every call.
TEST_F(PtyPort, ReadOnADetachedLineFails) {
  pf::PortHandle h = pf::OpenPort("\\\\.\\COM12");
  ASSERT_NE(h, pf::kInvalidPortHandle);
  pf::CommTimeouts timeouts;
  timeouts.readTotalTimeoutConstant = 10;
  ASSERT_TRUE(pf::SetPortTimeouts(h, timeouts));
  uint8_t buf[16];
  uint32_t got = 99;
  EXPECT_TRUE(pf::ReadPort(h, buf, sizeof buf, got));  // attached, nothing sent
  EXPECT_EQ(got, 0u);
  close(master_);
  master_ = -1;
  for (int i = 0; i < 2; ++i) {
    EXPECT_FALSE(pf::ReadPort(h, buf, sizeof buf, got));
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(pf::LastError().kind, pf::ErrorKind::Gone) << pf::LastError().text;
  }
  pf::ClosePort(h);
}

// A pseudo-terminal numbered `index` in a devpts instance of its own, held
// open by a child in a mount namespace of its own (a user namespace too
// when we are not root), as a container holds its terminals.
class OtherInstanceTerminal {
 public:
  OtherInstanceTerminal(unsigned index, const std::string& mountPoint) {
    int ready[2];
    if (::pipe(ready) != 0) {
      why_ = "no pipe";
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      Hold(index, mountPoint.c_str(), ready[1]);
    }
    ::close(ready[1]);
    char buf[256] = {};
    ssize_t n = pid_ > 0 ? ::read(ready[0], buf, sizeof buf - 1) : -1;
    ::close(ready[0]);
    if (n <= 0) why_ = "the holding process ended";
    else if (std::string(buf) != "held") why_ = buf;
  }
  ~OtherInstanceTerminal() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  // Empty while the terminal is held; otherwise why it could not be.
  const std::string& Why() const { return why_; }

 private:
  [[noreturn]] static void Hold(unsigned index, const char* dir, int ready) {
    auto fail = [&](const char* what) {
      dprintf(ready, "%s: %s", what, std::strerror(errno));
      ::_exit(1);
    };
    if (::unshare(CLONE_NEWNS) != 0) {
      const unsigned uid = ::getuid(), gid = ::getgid();
      if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) fail("unshare");
      char map[64];
      const struct {
        const char* file;
        const char* text;
      } maps[] = {{"/proc/self/setgroups", "deny"},
                  {"/proc/self/uid_map", nullptr},
                  {"/proc/self/gid_map", nullptr}};
      for (const auto& m : maps) {
        const char* text = m.text;
        if (!text) {
          std::snprintf(map, sizeof map, "0 %u 1", m.file[11] == 'u' ? uid : gid);
          text = map;
        }
        int fd = ::open(m.file, O_WRONLY);
        if (fd < 0 || ::write(fd, text, std::strlen(text)) < 0) fail(m.file);
        ::close(fd);
      }
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) fail("private mounts");
    if (::mount("devpts", dir, "devpts", 0, "newinstance,ptmxmode=0666,mode=0600") != 0)
      fail("mount devpts");
    char path[4096];
    std::snprintf(path, sizeof path, "%s/ptmx", dir);
    for (unsigned got = 0;;) {
      int master = ::open(path, O_RDWR | O_NOCTTY);
      int unlock = 0;
      if (master < 0 || ::ioctl(master, TIOCGPTN, &got) != 0 ||
          ::ioctl(master, TIOCSPTLCK, &unlock) != 0)
        fail("new pseudo-terminal");
      if (got == index) break;
      if (got > index) fail("number passed");
    }
    std::snprintf(path, sizeof path, "%s/%u", dir, index);
    if (::open(path, O_RDWR | O_NOCTTY) < 0) fail("open the slave");
    (void)!::write(ready, "held", 4);
    for (;;) ::pause();
  }

  pid_t pid_ = -1;
  std::string why_;
};

// Only the port's own node held open counts as in use: another node with
// the same device number is another terminal on devpts (the number space
// is per instance), whoever holds it.
TEST_F(PtyPort, SameNumberOnAnotherNodeIsNotInUse) {
  struct stat slave {};
  ASSERT_EQ(::stat(slave_.c_str(), &slave), 0);
  const unsigned index = minor(slave.st_rdev) + 256 * (major(slave.st_rdev) - 136);
  enum class Held { Same, NodeElsewhere, OtherInstance };
  const struct {
    const char* who;
    Held held;
    bool inUse;
  } rows[] = {
      {"the port's own node, without a lock", Held::Same, true},
      {"a node of the same number in another folder", Held::NodeElsewhere, false},
      {"the same number in another devpts instance", Held::OtherInstance, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.who);
    TempDir dir;
    std::shared_ptr<void> holder;
    if (row.held == Held::Same) {
      int fd = ::open(slave_.c_str(), O_RDWR | O_NOCTTY);
      ASSERT_GE(fd, 0);
      holder = std::shared_ptr<void>(nullptr, [fd](void*) { ::close(fd); });
    } else if (row.held == Held::NodeElsewhere) {
      const std::string node = dir / "pts";
      if (::mknod(node.c_str(), S_IFCHR | 0600, slave.st_rdev) != 0) {
        Note(std::string("same number on another node not checked: mknod: ") +
             std::strerror(errno));
        continue;
      }
      // A path descriptor: the node is held without opening the terminal.
      int fd = ::open(node.c_str(), O_PATH);
      ASSERT_GE(fd, 0) << std::strerror(errno);
      holder = std::shared_ptr<void>(nullptr, [fd](void*) { ::close(fd); });
    } else {
      auto other = std::make_shared<OtherInstanceTerminal>(index, dir.Path().string());
      if (!other->Why().empty()) {
        Note("same number in another devpts instance not checked: " + other->Why());
        continue;
      }
      holder = other;
    }
    TCOMPort port;
    EXPECT_EQ(port.Open("COM12", 115200, 10), !row.inUse) << pf::LastError().text;
    if (row.inUse) {
      EXPECT_EQ(pf::LastError().kind, pf::ErrorKind::InUse);
    }
  }
}

TEST_F(PtyPort, BackEndAcceptsOnlyDevicePaths) {
  for (const char* path : {"COM12", "\\\\?\\COM12", "//./COM12", "\\\\.\\com12x"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(pf::OpenPort(path), pf::kInvalidPortHandle);
  }
  pf::PortHandle h = pf::OpenPort("\\\\.\\cOm12");
  EXPECT_NE(h, pf::kInvalidPortHandle);
  pf::ClosePort(h);
  // A stale handle does nothing, even once its slot is in use again.
  pf::PortHandle h2 = pf::OpenPort("\\\\.\\COM12");
  ASSERT_NE(h2, pf::kInvalidPortHandle);
  EXPECT_FALSE(pf::PurgePort(h, pf::kPurgeRxClear));
  pf::ClosePort(h);
  EXPECT_TRUE(pf::PurgePort(h2, pf::kPurgeRxClear));
  pf::ClosePort(h2);
}

TEST_F(PtyPort, NativePortPath) {
  Link("com3", prefix_ / "gone");
  EXPECT_EQ(pf::NativePortPath("COM12"), slave_);
  EXPECT_EQ(pf::NativePortPath("com12"), slave_);
  EXPECT_EQ(pf::NativePortPath("COM3"), "");
  EXPECT_EQ(pf::NativePortPath("COM5"), "");
  EXPECT_EQ(pf::NativePortPath("LPT1"), "");
}

}  // namespace
}  // namespace qir::test
