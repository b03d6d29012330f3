// TCOMPort and the serial back-end against a pseudo-terminal that plays a
// port in a private prefix.
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "UnitCOM.h"
#include "qir/platform/Serial.h"

namespace fs = std::filesystem;
namespace pf = qir::platform;
using qir::TCOMPort;
using Ms = std::chrono::milliseconds;

namespace {

class PtyPort : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qir-serial-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    prefix_ = tmpl;
    fs::create_directories(prefix_ + "/dosdevices");
    setenv("QIR_PREFIX", prefix_.c_str(), 1);
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    slave_ = ptsname(master_);
    Link("com12", slave_);
  }
  void TearDown() override {
    if (master_ >= 0) close(master_);
    unsetenv("QIR_PREFIX");
    fs::remove_all(prefix_);
  }
  void Link(const std::string& name, const std::string& target) {
    fs::create_symlink(target, prefix_ + "/dosdevices/" + name);
  }
  // The slave's settings, read through the master as the simulator does.
  struct termios2 SlaveTermios() {
    struct termios2 t {};
    EXPECT_EQ(ioctl(master_, TCGETS2, &t), 0);
    return t;
  }
  void FromBox(const std::string& bytes) {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    // Let the line discipline pass the bytes to the slave side.
    usleep(20000);
  }
  std::string ToBox(size_t want) {
    std::string got;
    auto end = std::chrono::steady_clock::now() + Ms(2000);
    while (got.size() < want && std::chrono::steady_clock::now() < end) {
      struct pollfd p {master_, POLLIN, 0};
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

  std::string prefix_;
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
  FromBox(raw);
  uint8_t buf[16];
  ASSERT_EQ(port.Read(buf, sizeof buf), 6);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 6), raw);
}

TEST_F(PtyPort, EveryRateReachesTheDriverUnchanged) {
  for (int32_t rate : {1200, 115200, 2000000, 123456789}) {
    SCOPED_TRACE(rate);
    TCOMPort port;
    ASSERT_TRUE(port.Open("COM12", rate, 0));
    auto t = SlaveTermios();
    EXPECT_EQ(t.c_ospeed, static_cast<speed_t>(rate));
    EXPECT_EQ(t.c_ispeed, static_cast<speed_t>(rate));
  }
}

TEST_F(PtyPort, ReopenClosesFirstAndAppliesNewRate) {
  TCOMPort port;
  ASSERT_TRUE(port.Open("COM12", 123456789, 200));
  EXPECT_EQ(SlaveTermios().c_ospeed, 123456789u);
  // The old handle must be gone, or the exclusive open would refuse.
  ASSERT_TRUE(port.Open("COM12", 2000000, 10));
  EXPECT_EQ(SlaveTermios().c_ospeed, 2000000u);
}

TEST_F(PtyPort, SecondOpenOfSamePortFails) {
  TCOMPort first;
  ASSERT_TRUE(first.Open("COM12", 115200, 10));
  {
    TCOMPort second;
    EXPECT_FALSE(second.Open("COM12", 115200, 10));
    EXPECT_FALSE(second.IsOpen());
    EXPECT_FALSE(second.Open("com12", 9600, 0));
  }
  first.Close();
  TCOMPort third;
  EXPECT_TRUE(third.Open("COM12", 115200, 10));
}

TEST_F(PtyPort, DestructionReleasesPort) {
  { TCOMPort gone; ASSERT_TRUE(gone.Open("COM12", 115200, 10)); }
  TCOMPort again;
  EXPECT_TRUE(again.Open("COM12", 115200, 10));
}

TEST_F(PtyPort, TimeoutZeroReturnsAtOnceWithWhatArrived) {
  TCOMPort port;
  ASSERT_TRUE(port.Open("COM12", 2000000, 0));
  uint8_t buf[64];
  int32_t n = -1;
  // No data: a blocking read would hang here for good.
  EXPECT_LT(ElapsedMs([&] { n = port.Read(buf, sizeof buf); }), 100);
  EXPECT_EQ(n, 0);
  FromBox("abc");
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
  FromBox("hello");
  ms = ElapsedMs([&] { n = port.Read(buf, sizeof buf); });
  EXPECT_EQ(n, 5);  // what arrived, after waiting out the timeout
  EXPECT_GE(ms, 9);
  // A full buffer returns before the deadline.
  ASSERT_TRUE(port.Open("COM12", 115200, 5000));
  FromBox("12345678");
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
  FromBox("stale");
  EXPECT_TRUE(port.Purge());
  uint8_t buf[16];
  EXPECT_EQ(port.Read(buf, sizeof buf), 0);
}

TEST_F(PtyPort, ClosedChannelResults) {
  TCOMPort port;
  uint8_t buf[4] = {1, 2, 3, 4};
  EXPECT_FALSE(port.IsOpen());
  EXPECT_EQ(port.Read(buf, 4), 0);
  EXPECT_EQ(port.Write(buf, 4), 0);
  EXPECT_FALSE(port.Purge());
  port.Close();
  ASSERT_TRUE(port.Open("COM12", 115200, 10));
  port.Close();
  port.Close();
  EXPECT_FALSE(port.IsOpen());
  EXPECT_EQ(port.Read(buf, 4), 0);
  EXPECT_EQ(port.Write(buf, 4), 0);
  EXPECT_FALSE(port.Purge());
}

TEST_F(PtyPort, PortsThatCannotOpen) {
  std::ofstream(prefix_ + "/plain-file") << "not a tty";
  Link("com3", prefix_ + "/gone");
  Link("com4", prefix_ + "/plain-file");
  struct Case {
    const char* name;
    const char* why;
  };
  for (const Case& c : {Case{"COM3", "dangling link"}, Case{"COM4", "not a device"},
                        Case{"COM5", "no link"}, Case{"COMX", "not a port name"},
                        Case{"../com12", "path instead of a name"}, Case{"", "empty"}}) {
    SCOPED_TRACE(c.why);
    TCOMPort port;
    EXPECT_FALSE(port.Open(c.name, 115200, 10));
    EXPECT_FALSE(port.IsOpen());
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
  Link("com3", prefix_ + "/gone");
  EXPECT_EQ(pf::NativePortPath("COM12"), slave_);
  EXPECT_EQ(pf::NativePortPath("com12"), slave_);
  EXPECT_EQ(pf::NativePortPath("COM3"), "");
  EXPECT_EQ(pf::NativePortPath("COM5"), "");
  EXPECT_EQ(pf::NativePortPath("LPT1"), "");
}

TEST(BuildPortState, ModeTexts) {
  struct Case {
    const char* text;
    bool ok;
    uint32_t baud;
    uint8_t data, parity, stop;
  };
  const Case cases[] = {
      {"baud=115200 parity=N data=8 stop=1", true, 115200, 8, 0, 0},
      {"baud=123456789 parity=N data=8 stop=1", true, 123456789, 8, 0, 0},
      {"BAUD=1200 PARITY=e DATA=7 STOP=2", true, 1200, 7, 2, 2},
      {"baud=9600 parity=o data=5 stop=1.5 xon=off dtr=on rts=hs to=off", true, 9600, 5, 1, 1},
      {"parity=M", true, 4800, 6, 3, 0},
      {"baud=0", false, 0, 0, 0, 0},
      {"baud=-5", false, 0, 0, 0, 0},
      {"baud=99999999999", false, 0, 0, 0, 0},
      {"baud=9600 parity=X", false, 0, 0, 0, 0},
      {"baud=9600 data=9", false, 0, 0, 0, 0},
      {"baud=9600 stop=3", false, 0, 0, 0, 0},
      {"baud=9600 colour=blue", false, 0, 0, 0, 0},
      {"9600,n,8,1", false, 0, 0, 0, 0},
      {"", false, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    pf::LineState s;
    s.baudRate = 4800;
    s.byteSize = 6;
    ASSERT_EQ(pf::BuildPortState(c.text, s), c.ok);
    if (!c.ok) {
      EXPECT_EQ(s.baudRate, 4800u);  // untouched on failure
      continue;
    }
    EXPECT_EQ(s.baudRate, c.baud);
    EXPECT_EQ(s.byteSize, c.data);
    EXPECT_EQ(s.parity, c.parity);
    EXPECT_EQ(s.stopBits, c.stop);
  }
}

}  // namespace
