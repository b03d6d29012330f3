// The device list on the real Linux system (no QIR_PREFIX), against sysfs and
// udev trees that umockdev emulates: which ttys count as boxes, the entry
// form, COM names that stay with a box, and a box's tty opened as its port.
// Runs under umockdev-wrapper, which diverts /sys and /dev to the testbed.
#include <gtest/gtest.h>
#include <umockdev.h>
// The kernel's termios2, as the serial back-end sets it.
#include <asm/termbits.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "UnitCDC.h"
#include "UnitCOM.h"
#include "qir/platform/Boxes.h"
#include "qir/platform/Serial.h"
#include "qir/platform/SerialPortMap.h"
#include "qir/test/Fixtures.h"
#include "qir/test/TempDir.h"

namespace {

using qir::TStrings;
using qir::test::FixturePath;
using qir::test::SetEnv;

// The sysfs paths of the fixtures' USB devices, for unplugging them.
constexpr const char* kFtdiBox = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2";
constexpr const char* kFtdiBoxElsewhere = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-9";
constexpr const char* kAcmBox = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-4/1-4.1";

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// umockdev_in_mock_environment() answers false under the wrapper of
// Debian 12's umockdev; the preload in LD_PRELOAD is what counts.
bool Preloaded() { return Env("LD_PRELOAD").find("libumockdev-preload") != std::string::npos; }

class SystemBoxes : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Preloaded())
      GTEST_SKIP() << "needs umockdev's preload: run through ctest (umockdev-wrapper)";
    SetEnv("QIR_PREFIX", "");
    SetEnv("XDG_CONFIG_HOME", config_.Path().string());
    testbed_ = umockdev_testbed_new();
  }
  void TearDown() override {
    if (testbed_) g_object_unref(testbed_);
    SetEnv("QIR_PREFIX", prefix_);
    SetEnv("XDG_CONFIG_HOME", xdgConfig_);
  }

  void Plug(const std::string& fixture) {
    GError* error = nullptr;
    const std::string path = FixturePath("umockdev/" + fixture);
    ASSERT_TRUE(umockdev_testbed_add_from_file(testbed_, path.c_str(), &error))
        << path << ": " << (error ? error->message : "?");
  }
  // The ftdi_sio box plugged into another socket, where it gets another
  // tty: umockdev cannot add a device again at a path it removed.
  void PlugFtdiBoxElsewhere() {
    std::string tree = qir::test::ReadFile(FixturePath("umockdev/box-ftdi-A1B2C3.umockdev"));
    ASSERT_FALSE(tree.empty());
    Replace(tree, "/1-2", "/1-9");
    Replace(tree, "ttyUSB0", "ttyUSB3");
    GError* error = nullptr;
    ASSERT_TRUE(umockdev_testbed_add_from_string(testbed_, tree.c_str(), &error))
        << (error ? error->message : "?");
  }
  static void Replace(std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
      text.replace(at, from.size(), to);
  }
  // Takes the USB device away with everything below it, as a pull does.
  void Unplug(const char* usbDevice) { umockdev_testbed_remove_device(testbed_, usbDevice); }

  static TStrings List() {
    TStrings list;
    qir::TCDC::ListDevices(&list);
    return list;
  }

  std::string ComPortsFile() const { return (config_.Path() / "qir" / "com-ports").string(); }

  UMockdevTestbed* testbed_ = nullptr;
  qir::test::TempDir config_{"qir-config"};
  std::string prefix_ = Env("QIR_PREFIX");
  std::string xdgConfig_ = Env("XDG_CONFIG_HOME");
};

struct ListCase {
  const char* name;
  std::vector<std::string> fixtures;
  TStrings entries;
};

class SystemBoxList : public SystemBoxes, public ::testing::WithParamInterface<ListCase> {};

TEST_P(SystemBoxList, ListsOnlyTheBoxesWithTheirComNames) {
  for (const auto& f : GetParam().fixtures) Plug(f);
  EXPECT_EQ(List(), GetParam().entries);
}

INSTANTIATE_TEST_SUITE_P(
    Trees, SystemBoxList,
    ::testing::Values(
        ListCase{"nothing", {}, {}},
        ListCase{"ftdi_sio", {"box-ftdi-A1B2C3.umockdev"}, {"A1B2C3 [COM3]"}},
        ListCase{"cdc_acm_behind_a_hub", {"box-acm-QIR8L00042.umockdev"}, {"QIR8L00042 [COM3]"}},
        ListCase{
            "no_serial_number_gives_the_bus_path", {"box-acm-noserial.umockdev"}, {"1-6 [COM3]"}},
        ListCase{"foreign_product_and_vendor",
                 {"foreign-product.umockdev", "foreign-vendor.umockdev"},
                 {}},
        ListCase{"box_without_a_serial_driver", {"box-no-driver.umockdev"}, {}},
        ListCase{"two_boxes_among_foreign_devices",
                 {"foreign-vendor.umockdev", "box-acm-QIR8L00042.umockdev",
                  "foreign-product.umockdev", "box-ftdi-A1B2C3.umockdev"},
                 {"A1B2C3 [COM3]", "QIR8L00042 [COM4]"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The protocol switcher searches every serial port, not just the boxes':
// foreign adapters get COM names too, and keep them like the boxes.
TEST_F(SystemBoxes, ThePortMapHoldsEveryUsbSerialPort) {
  namespace pf = qir::platform;
  Plug("foreign-vendor.umockdev");
  Plug("box-ftdi-A1B2C3.umockdev");
  Plug("box-no-driver.umockdev");
  const TStrings before = pf::SerialPortMapNames();
  ASSERT_EQ(before, (TStrings{"COM3", "COM4"}));
  const TStrings boxes = List();
  ASSERT_EQ(boxes.size(), 1u);
  const std::string boxPort = boxes[0].substr(boxes[0].find('[') + 1, 4);
  EXPECT_EQ(pf::NativePortPath(boxPort), "/dev/ttyUSB0");
  EXPECT_EQ(pf::NativePortPath(before[0] == boxPort ? before[1] : before[0]), "/dev/ttyACM2");

  Plug("foreign-product.umockdev");
  EXPECT_EQ(pf::SerialPortMapNames(), (TStrings{"COM3", "COM4", "COM5"}));
  EXPECT_EQ(pf::NativePortPath("COM5"), "/dev/ttyUSB1");
}

TEST_F(SystemBoxes, EachBoxKeepsItsComNameThroughUnplugAndReplug) {
  Plug("box-ftdi-A1B2C3.umockdev");
  Plug("box-acm-QIR8L00042.umockdev");
  ASSERT_EQ(List(), (TStrings{"A1B2C3 [COM3]", "QIR8L00042 [COM4]"}));

  Unplug(kFtdiBox);
  EXPECT_EQ(List(), (TStrings{"QIR8L00042 [COM4]"}));

  // A new box does not take the name of one that is away.
  Plug("box-acm-noserial.umockdev");
  EXPECT_EQ(List(), (TStrings{"QIR8L00042 [COM4]", "1-6 [COM5]"}));

  PlugFtdiBoxElsewhere();
  EXPECT_EQ(List(), (TStrings{"A1B2C3 [COM3]", "QIR8L00042 [COM4]", "1-6 [COM5]"}));
  EXPECT_EQ(qir::platform::NativePortPath("COM3"), "/dev/ttyUSB3");

  Unplug(kAcmBox);
  Unplug(kFtdiBoxElsewhere);
  EXPECT_EQ(List(), (TStrings{"1-6 [COM5]"}));
}

TEST_F(SystemBoxes, NamesComeFromTheUsersConfigurationAndUnreadableLinesArePassedOver) {
  const std::string folder = (config_.Path() / "qir").string();
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  // As kept from an earlier run, with a hand edit gone wrong and a torn line.
  config_.WriteText("qir/com-ports",
                    "COM9 0403:6002 A1B2C3\n"
                    "COM3 rubbish\n"
                    "COM9 0403:6002 TAKEN-TWICE\n"
                    "COM4 0403:60");
  Plug("box-ftdi-A1B2C3.umockdev");
  Plug("box-acm-QIR8L00042.umockdev");
  EXPECT_EQ(List(), (TStrings{"QIR8L00042 [COM3]", "A1B2C3 [COM9]"}));
  // The new name went on a line of its own, after the torn one.
  EXPECT_NE(qir::test::ReadFile(ComPortsFile()).find("\nCOM3 0403:6002 QIR8L00042\n"),
            std::string::npos);
}

TEST_F(SystemBoxes, AConfigurationThatCannotBeWrittenStillNamesTheBoxes) {
  // A file where the folder should be: not even root makes the store there.
  config_.WriteText("qir", "");
  Plug("box-ftdi-A1B2C3.umockdev");
  Plug("box-acm-QIR8L00042.umockdev");
  EXPECT_EQ(List(), (TStrings{"A1B2C3 [COM3]", "QIR8L00042 [COM4]"}));
}

TEST_F(SystemBoxes, LongFormShowsTheTtyAndTheByIdLink) {
  Plug("box-ftdi-A1B2C3.umockdev");
  Plug("box-acm-noserial.umockdev");
  ASSERT_EQ(List(), (TStrings{"A1B2C3 [COM3]", "1-6 [COM4]"}));
  EXPECT_EQ(qir::platform::NativePortPath("com3"), "/dev/ttyUSB0");
  EXPECT_EQ(qir::platform::PortByIdPath("COM3"),
            "/dev/serial/by-id/usb-QIR_QIR-4L_A1B2C3-if00-port0");
  EXPECT_EQ(qir::platform::NativePortPath("COM4"), "/dev/ttyACM1");
  EXPECT_EQ(qir::platform::PortByIdPath("COM4"), "");
  // A name nobody holds, and one whose box is away.
  EXPECT_EQ(qir::platform::NativePortPath("COM8"), "");
  Unplug(kFtdiBox);
  EXPECT_EQ(qir::platform::NativePortPath("COM3"), "");
}

// The rate reaches the line unchanged, and bytes pass both ways. umockdev
// answers every ioctl on a node of its own (termios2, TIOCEXCL: "not a
// tty"), so here the box's udev record names a real pseudo-terminal as its
// node, which the preload leaves alone.
TEST_F(SystemBoxes, ABoxsTtyOpensAsItsComPort) {
  const int line = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(line, 0);
  ASSERT_EQ(::grantpt(line), 0);
  ASSERT_EQ(::unlockpt(line), 0);
  const std::string node = ::ptsname(line);
  gchar* root = umockdev_testbed_get_root_dir(testbed_);
  ASSERT_EQ(::unlink((std::string(root) + "/ioctl/_default").c_str()), 0);
  g_free(root);
  std::string tree = qir::test::ReadFile(FixturePath("umockdev/box-ftdi-A1B2C3.umockdev"));
  Replace(tree, "N: ttyUSB0\n", "");
  Replace(tree, "DEVNAME=/dev/ttyUSB0", "DEVNAME=" + node);
  GError* error = nullptr;
  ASSERT_TRUE(umockdev_testbed_add_from_string(testbed_, tree.c_str(), &error))
      << (error ? error->message : "?");
  ASSERT_EQ(List(), (TStrings{"A1B2C3 [COM3]"}));
  EXPECT_EQ(qir::platform::NativePortPath("COM3"), node);

  qir::TCOMPort port;
  ASSERT_TRUE(port.Open("COM3", 123456789, 100)) << qir::platform::Describe(port.OpenError());
  struct termios2 t {};
  ASSERT_EQ(::ioctl(line, TCGETS2, &t), 0);
  EXPECT_EQ(t.c_ospeed, 123456789u);

  const uint8_t ask[] = {'@'};
  EXPECT_EQ(port.Write(ask, 1), 1);
  char got = 0;
  EXPECT_EQ(::read(line, &got, 1), 1);
  EXPECT_EQ(got, '@');
  EXPECT_EQ(::write(line, "OK", 2), 2);
  uint8_t answer[8] = {};
  EXPECT_EQ(port.Read(answer, 2), 2);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(answer), 2), "OK");

  // A port that is held is not opened a second time.
  qir::TCOMPort second;
  EXPECT_FALSE(second.Open("COM3", 115200, 10));
  EXPECT_EQ(second.OpenError().kind, qir::platform::ErrorKind::InUse);
  port.Close();
  EXPECT_TRUE(second.Open("COM3", 115200, 10));
  second.Close();
  ::close(line);
}

// Run as an ordinary user, who may not open root's pseudo-terminal.
TEST_F(SystemBoxes, ATtyWeMayNotOpenSaysWhichGroupToJoin) {
  const int line = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(line, 0);
  ASSERT_EQ(::grantpt(line), 0);
  ASSERT_EQ(::unlockpt(line), 0);
  const std::string node = ::ptsname(line);
  std::string tree = qir::test::ReadFile(FixturePath("umockdev/box-ftdi-A1B2C3.umockdev"));
  Replace(tree, "N: ttyUSB0\n", "");
  Replace(tree, "DEVNAME=/dev/ttyUSB0", "DEVNAME=" + node);
  GError* error = nullptr;
  ASSERT_TRUE(umockdev_testbed_add_from_string(testbed_, tree.c_str(), &error));
  ASSERT_EQ(List(), (TStrings{"A1B2C3 [COM3]"}));
  struct stat st {};
  ASSERT_EQ(::stat(node.c_str(), &st), 0);
  // The tty's group, unless that is root's: then Debian's group for serial ports.
  const group* g = ::getgrgid(st.st_gid);
  const std::string wanted = node + ": permission denied: add yourself to the '" +
                             (g && st.st_gid != 0 ? g->gr_name : "dialout") + "' group";
  // The testbed and the configuration readable to the user the child becomes.
  gchar* root = umockdev_testbed_get_root_dir(testbed_);
  ASSERT_EQ(::chmod(root, 0755), 0);
  g_free(root);
  ASSERT_EQ(::chmod(config_.Path().c_str(), 0755), 0);

  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipeFds[0]);
    std::string said = "cannot become nobody";
    if (::setresgid(65534, 65534, 65534) == 0 && ::setresuid(65534, 65534, 65534) == 0) {
      qir::TCOMPort port;
      said = port.Open("COM3", 115200, 10) ? "opened" : qir::platform::Describe(port.OpenError());
    }
    (void)!::write(pipeFds[1], said.data(), said.size());
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  std::string said;
  char buf[512];
  ssize_t n;
  while ((n = ::read(pipeFds[0], buf, sizeof buf)) > 0) said.append(buf, static_cast<size_t>(n));
  ::close(pipeFds[0]);
  ::waitpid(child, nullptr, 0);
  ::close(line);
  if (said == "cannot become nobody") GTEST_SKIP() << "not allowed to change user here";
  EXPECT_EQ(said, wanted);
}

TEST_F(SystemBoxes, AComNameWhoseBoxIsAwayIsNotFound) {
  Plug("box-ftdi-A1B2C3.umockdev");
  ASSERT_EQ(List(), (TStrings{"A1B2C3 [COM3]"}));
  Unplug(kFtdiBox);
  qir::TCOMPort port;
  EXPECT_FALSE(port.Open("COM3", 115200, 10));
  EXPECT_EQ(port.OpenError().kind, qir::platform::ErrorKind::NotFound);
}

}  // namespace
