// Our libusbK.so on the real system (no QIR_PREFIX): a box that no serial
// driver serves, listed from udev and reached through libusb-1.0, against
// usbdevfs emulated by umockdev (UsbdevfsBox). Runs under umockdev-wrapper.
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "UnitUSB.h"
#include "UsbdevfsBox.h"
#include "libusbK.h"
#include "qir/test/InChild.h"
#include "qir/test/Shell.h"
#include "qir/test/TempDir.h"

namespace {

using qir::test::SetEnv;
using qir::test::UsbdevfsBox;

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

class SystemUsb : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Env("LD_PRELOAD").find("libumockdev-preload") == std::string::npos)
      GTEST_SKIP() << "needs umockdev's preload: run through ctest (umockdev-wrapper)";
    SetEnv("QIR_PREFIX", "");
    ASSERT_TRUE(qir::LoadLibUsbKFromPath(QIR_LIBUSBK_PATH));
    testbed_ = umockdev_testbed_new();
    box_ = std::make_unique<UsbdevfsBox>(testbed_);
  }
  void TearDown() override {
    box_.reset();
    if (testbed_) g_object_unref(testbed_);
    qir::FreeLibUsbK();
    SetEnv("QIR_PREFIX", prefix_);
  }

  std::string ReadAnswer(qir::TUSBPort& port) {
    uint8_t buf[64] = {};
    const int32_t n = port.Read(buf, sizeof buf);
    return std::string(reinterpret_cast<char*>(buf), static_cast<size_t>(n > 0 ? n : 0));
  }

  UMockdevTestbed* testbed_ = nullptr;
  std::unique_ptr<UsbdevfsBox> box_;
  std::string prefix_ = Env("QIR_PREFIX");
};

TEST_F(SystemUsb, ABoxIsListedOpenedAndAnswersThroughLibusb) {
  qir::TStrings list;
  qir::TUSBPort::ListUsbDevices(&list);
  ASSERT_EQ(list, (qir::TStrings{UsbdevfsBox::kId}));

  qir::TUSBPort port;
  ASSERT_TRUE(port.Open(UsbdevfsBox::kId, 115200, 300))
      << qir::platform::Describe(port.OpenError());
  // Interface 0 has only its interrupt pipe; interface 1 the bulk pair.
  EXPECT_EQ(port.InPipe(), 0x81);
  EXPECT_EQ(port.OutPipe(), 0x02);
  const uint8_t ask[] = {'@'};
  EXPECT_EQ(port.Write(ask, 1), 1);
  EXPECT_EQ(ReadAnswer(port), UsbdevfsBox::kAnswer);
  EXPECT_TRUE(port.Purge());

  auto seen = box_->Snapshot();
  EXPECT_EQ(seen.setups, (std::vector<std::string>{"2122030000000000",
                                                   "21200000000007000"
                                                   "0C20100000008"}));
  EXPECT_EQ(seen.bulkOut, "@");
  // Whatever driver held an interface is detached while the box is open...
  EXPECT_EQ(seen.detached, (std::vector<int>{0, 1}));
  EXPECT_EQ(seen.claimed, (std::vector<int>{0, 1}));
  EXPECT_TRUE(seen.reattached.empty());

  port.Close();
  // ...and given back on close.
  seen = box_->Snapshot();
  EXPECT_TRUE(seen.claimed.empty());
  EXPECT_EQ(seen.reattached, (std::vector<int>{0, 1}));

  // The update-mode rate goes out unchanged.
  ASSERT_TRUE(port.Open(UsbdevfsBox::kId, 123456789, 300));
  EXPECT_EQ(box_->Snapshot().setups.back(), "212000000000070015CD5B07000008");
}

TEST_F(SystemUsb, AReadWithNothingToReadEndsAtTheTimeoutWithNothing) {
  qir::TUSBPort port;
  ASSERT_TRUE(port.Open(UsbdevfsBox::kId, 115200, 100));
  EXPECT_EQ(ReadAnswer(port), "");
  // The abandoned transfer does not swallow the next answer.
  const uint8_t ask[] = {'@'};
  EXPECT_EQ(port.Write(ask, 1), 1);
  EXPECT_EQ(ReadAnswer(port), UsbdevfsBox::kAnswer);
}

TEST_F(SystemUsb, ABoxPulledMidTransferFailsTheTransferAndWhatFollows) {
  qir::TUSBPort port;
  ASSERT_TRUE(port.Open(UsbdevfsBox::kId, 115200, 300));
  box_->VanishAtNextRead();
  EXPECT_EQ(ReadAnswer(port), "");
  const uint8_t ask[] = {'@'};
  EXPECT_EQ(port.Write(ask, 1), 0);
  port.Close();
  EXPECT_FALSE(port.IsOpen());
}

// The console tool end to end, in a process of its own that finds the
// testbed through the environment, as umockdev-run's children do.
TEST_F(SystemUsb, QirtoolListsAndSendsThroughLibusb) {
  qir::test::TempDir config("qir-config");
  const std::string env = "XDG_CONFIG_HOME=" + qir::test::Quote(config.Path().string()) + " ";
  auto list = qir::test::Shell(env + QIRTOOL_PATH " list");
  EXPECT_EQ(list.status, 0);
  EXPECT_EQ(list.out, std::string(UsbdevfsBox::kId) + "\n");
  auto sent = qir::test::Shell(env + QIRTOOL_PATH " send " + UsbdevfsBox::kId + " @");
  EXPECT_EQ(sent.status, 0);
  EXPECT_NE(sent.out.find("QIR-4L 1.21"), std::string::npos) << sent.out;
  EXPECT_EQ(box_->Snapshot().bulkOut, "@");
}

// What opening the box says to a process that file modes bind: root
// without its right to override them (a user of its own would not reach
// umockdev's emulated bus). Empty when the rights cannot be dropped.
std::string OpenBoundByModes() {
  return qir::test::SaidInChild([]() -> std::string {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (::syscall(SYS_capget, &header, data) != 0) return "";
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
      data[cap / 32].effective &= ~(1u << (cap % 32));
    if (::syscall(SYS_capset, &header, data) != 0) return "";
    qir::TUSBPort port;
    return port.Open(UsbdevfsBox::kId, 115200, 300) ? "opened"
                                                    : qir::platform::Describe(port.OpenError());
  });
}

// A box whose USB node the user may not write is not just "gone": the
// reason says what would let them in, the udev rule or the group it names.
TEST_F(SystemUsb, ANodeWeMayNotOpenSaysWhatWouldLetUsIn) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to take the node from itself";
  gchar* root = umockdev_testbed_get_root_dir(testbed_);
  const std::string node = std::string(root) + UsbdevfsBox::kNode;
  g_free(root);
  // As udev leaves it without our rule: root's group, and no one else may
  // write (the owner is someone else here, as root would pass its own bits).
  ASSERT_EQ(::chown(node.c_str(), 65534, 0), 0);
  ASSERT_EQ(::chmod(node.c_str(), 0644), 0);
  const std::string refused = std::string(UsbdevfsBox::kNode) + ": permission denied";
  const std::string said = OpenBoundByModes();
  if (said.empty()) GTEST_SKIP() << "cannot drop the rights here";
  EXPECT_EQ(said, refused +
                      ": the udev rule 60-qir-boxes.rules is not installed; install it (see the "
                      "README) and replug the box");

  // As the rule leaves it: the plugdev group's.
  const group* plugdev = ::getgrnam("plugdev");
  if (!plugdev) GTEST_SKIP() << "no plugdev group here";
  ASSERT_EQ(::chown(node.c_str(), 65534, plugdev->gr_gid), 0);
  ASSERT_EQ(::chmod(node.c_str(), 0664), 0);
  EXPECT_EQ(OpenBoundByModes(), refused + ": add yourself to the 'plugdev' group");
}

TEST_F(SystemUsb, AnotherNameIsNotOpened) {
  qir::TUSBPort port;
  EXPECT_FALSE(port.Open("u5b001", 115200, 300));
  EXPECT_EQ(port.OpenError().kind, qir::platform::ErrorKind::NotFound);
}

}  // namespace
