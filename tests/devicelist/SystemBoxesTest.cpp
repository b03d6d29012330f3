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
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "UnitCDC.h"
#include "UnitCOM.h"
#include "UnitMainLogic.h"
#include "qir/platform/Boxes.h"
#include "qir/platform/Serial.h"
#include "qir/platform/SerialPortMap.h"
#include "qir/test/Child.h"
#include "qir/test/Fixtures.h"
#include "qir/test/InChild.h"
#include "qir/test/RecordingHost.h"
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

  // The box A1B2C3 with a real pseudo-terminal as its node, which the
  // preload leaves alone (umockdev answers every ioctl on a node of its own
  // with "not a tty"); `line` is the far side, close-on-exec.
  void AddBoxOnPseudoTerminal(int& line, std::string& node) {
    line = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(line, 0);
    ASSERT_EQ(::grantpt(line), 0);
    ASSERT_EQ(::unlockpt(line), 0);
    node = ::ptsname(line);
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
  }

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

// Names that cannot be kept in the file hold in the process for as long as
// it runs, so every listed entry opens; why is said once.
enum class Unkept { FileForFolder, SymbolicLink, NoHome, Locked };

struct UnkeptCase {
  const char* name;
  Unkept how;
  const char* said;  // in the one notice on stderr
};

class SystemBoxesUnkept : public SystemBoxes, public ::testing::WithParamInterface<UnkeptCase> {
 protected:
  void TearDown() override {
    if (lockFd_ >= 0) ::close(lockFd_);
    if (!cwd_.empty()) (void)!::chdir(cwd_.c_str());
    SetEnv("HOME", home_);
    SystemBoxes::TearDown();
  }
  std::string home_ = Env("HOME");
  std::string cwd_;
  int lockFd_ = -1;
};

TEST_P(SystemBoxesUnkept, AListedEntryStillOpens) {
  const std::string folder = (config_.Path() / "qir").string();
  const std::string elsewhere = config_ / "elsewhere";
  qir::test::TempDir work("qir-work");
  switch (GetParam().how) {
    case Unkept::FileForFolder:
      // Not even root makes the store there.
      config_.WriteText("qir", "");
      break;
    case Unkept::SymbolicLink:
      ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
      config_.WriteText("elsewhere", "");
      ASSERT_EQ(::symlink(elsewhere.c_str(), ComPortsFile().c_str()), 0);
      break;
    case Unkept::NoHome: {
      SetEnv("XDG_CONFIG_HOME", "");
      SetEnv("HOME", "");
      char here[4096];
      ASSERT_NE(::getcwd(here, sizeof here), nullptr);
      cwd_ = here;
      ASSERT_EQ(::chdir(work.Path().c_str()), 0);
      break;
    }
    case Unkept::Locked:
      ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
      lockFd_ = ::open(ComPortsFile().c_str(), O_RDWR | O_CREAT, 0600);
      ASSERT_GE(lockFd_, 0);
      ASSERT_EQ(::flock(lockFd_, LOCK_EX), 0);
      break;
  }
  Plug("box-ftdi-A1B2C3.umockdev");
  Plug("box-acm-QIR8L00042.umockdev");
  const TStrings named{"A1B2C3 [COM3]", "QIR8L00042 [COM4]"};
  ::testing::internal::CaptureStderr();
  // In a thread of its own, so a lock waited for without end fails the test.
  auto listing = std::async(std::launch::async, [] { return std::make_pair(List(), List()); });
  const bool done = listing.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  if (!done && lockFd_ >= 0) ::flock(lockFd_, LOCK_UN);
  const auto [first, second] = listing.get();
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(done) << "the list waited for the lock";
  EXPECT_EQ(first, named);
  EXPECT_EQ(second, named);
  EXPECT_EQ(qir::platform::NativePortPath("COM3"), "/dev/ttyUSB0");
  EXPECT_EQ(qir::platform::NativePortPath("COM4"), "/dev/ttyACM0");
  EXPECT_NE(said.find(GetParam().said), std::string::npos) << said;
  EXPECT_EQ(said.find("qir: "), said.rfind("qir: ")) << "said more than once: " << said;

  if (GetParam().how == Unkept::SymbolicLink) {
    EXPECT_EQ(qir::test::ReadFile(elsewhere), "");
  }
  if (GetParam().how == Unkept::NoHome) {
    EXPECT_FALSE(std::filesystem::exists(work.Path() / ".config"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Stores, SystemBoxesUnkept,
    ::testing::Values(
        UnkeptCase{"a_file_where_the_folder_should_be", Unkept::FileForFolder, "cannot write "},
        UnkeptCase{"a_symbolic_link_in_place_of_the_file", Unkept::SymbolicLink,
                   "is a symbolic link, which is not followed"},
        UnkeptCase{"neither_home_nor_xdg_config_home", Unkept::NoHome,
                   "neither XDG_CONFIG_HOME nor HOME names a folder"},
        UnkeptCase{"a_lock_another_program_keeps", Unkept::Locked, "could not be locked"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SystemBoxes, TheStoreIsTheUsersAloneAndMadeWhereverItsFolderIsMissing) {
  // XDG_CONFIG_HOME whose parent does not exist yet.
  const std::filesystem::path deep = config_.Path() / "not" / "yet";
  SetEnv("XDG_CONFIG_HOME", deep.string());
  Plug("box-ftdi-A1B2C3.umockdev");
  ASSERT_EQ(List(), (TStrings{"A1B2C3 [COM3]"}));
  struct stat st {};
  ASSERT_EQ(::stat((deep / "qir").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((deep / "qir" / "com-ports").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(qir::test::ReadFile((deep / "qir" / "com-ports").string()), "COM3 0403:6002 A1B2C3\n");
}

// Every number up to COM99999 taken: a new box gets none rather than one
// that cannot be read back, and the file does not grow on every list.
TEST_F(SystemBoxes, NoNumberIsGivenBeyondWhatANameCanCarry) {
  const std::string folder = (config_.Path() / "qir").string();
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  std::string full;
  for (unsigned n = 3; n <= 99999; ++n)
    full += "COM" + std::to_string(n) + " 0403:6002 S" + std::to_string(n) + "\n";
  config_.WriteText("qir/com-ports", full);
  Plug("box-ftdi-A1B2C3.umockdev");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(List(), TStrings{});
  EXPECT_EQ(List(), TStrings{});
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(qir::test::ReadFile(ComPortsFile()), full);
  EXPECT_NE(said.find("no COM name is free for 0403:6002 A1B2C3"), std::string::npos) << said;
}

// Two boxes programmed with the same serial number: the bus path tells
// them apart, so each has an entry, a name and a tty of its own; the same
// for boxes on the USB path.
TEST_F(SystemBoxes, BoxesThatShareASerialNumberEachHaveTheirOwnEntry) {
  Plug("box-ftdi-A1B2C3.umockdev");
  PlugFtdiBoxElsewhere();
  EXPECT_EQ(List(), (TStrings{"A1B2C3@1-2 [COM3]", "A1B2C3@1-9 [COM4]"}));
  EXPECT_EQ(qir::platform::NativePortPath("COM3"), "/dev/ttyUSB0");
  EXPECT_EQ(qir::platform::NativePortPath("COM4"), "/dev/ttyUSB3");

  Plug("box-no-driver.umockdev");
  std::string tree = qir::test::ReadFile(FixturePath("umockdev/box-no-driver.umockdev"));
  Replace(tree, "/1-7", "/1-8");
  Replace(tree, "001/010", "001/011");
  Replace(tree, "devnum=10", "devnum=11");
  Replace(tree, "DEVNUM=010", "DEVNUM=011");
  GError* error = nullptr;
  ASSERT_TRUE(umockdev_testbed_add_from_string(testbed_, tree.c_str(), &error))
      << (error ? error->message : "?");
  std::vector<std::string> usb;
  for (const auto& d : qir::platform::ListUsbDevicesWithoutTty())
    usb.push_back(d.id + " " + d.node);
  EXPECT_EQ(usb, (std::vector<std::string>{"U5B001@1-7 /dev/bus/usb/001/010",
                                           "U5B001@1-8 /dev/bus/usb/001/011"}));
}

// Reset COMs on the system's own boxes: the names of the ports that are
// not attached are let go and their numbers are free again; no registry
// file is touched.
TEST_F(SystemBoxes, ResetComsForgetsTheNamesOfPortsThatAreNotAttached) {
  qir::test::TempDir home("qir-home");
  const std::string homeBefore = Env("HOME");
  SetEnv("HOME", home.Path().string());
  Plug("box-ftdi-A1B2C3.umockdev");
  Plug("box-acm-QIR8L00042.umockdev");
  Plug("foreign-product.umockdev");
  ASSERT_EQ(List(), (TStrings{"A1B2C3 [COM3]", "QIR8L00042 [COM4]"}));
  ASSERT_EQ(qir::platform::ListSerialPortNames(), (TStrings{"COM3", "COM4", "COM5"}));
  Unplug(kFtdiBox);
  Unplug("/sys/devices/pci0000:00/0000:00:14.0/usb1/1-3");

  qir::test::RecordingHost host;
  qir::ResetComReservations(host);
  std::vector<std::pair<qir::MsgKind, std::string>> shown;
  for (const auto& e : host.Of(qir::test::HostEvent::Kind::Message))
    shown.emplace_back(e.msg, e.text);
  EXPECT_EQ(shown, (std::vector<std::pair<qir::MsgKind, std::string>>{
                       {qir::MsgKind::Plain,
                        "Forgot the COM names of ports that are not attached: COM3, COM5. The "
                        "attached boxes keep theirs."}}));
  EXPECT_EQ(qir::test::ReadFile(ComPortsFile()), "COM4 0403:6002 QIR8L00042\n");
  EXPECT_FALSE(std::filesystem::exists(home.Path() / ".local"));

  // A box seen next takes a number let go.
  Plug("box-acm-noserial.umockdev");
  EXPECT_EQ(List(), (TStrings{"1-6 [COM3]", "QIR8L00042 [COM4]"}));
  host.events.clear();
  qir::ResetComReservations(host);
  ASSERT_EQ(host.Of(qir::test::HostEvent::Kind::Message).size(), 1u);
  EXPECT_EQ(host.Of(qir::test::HostEvent::Kind::Message)[0].text,
            "No COM names to forget: every port that has one is attached.");
  SetEnv("HOME", homeBefore);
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

// The rate reaches the line unchanged, and bytes pass both ways, on a box
// whose node is a real pseudo-terminal (termios2 and TIOCEXCL need one).
TEST_F(SystemBoxes, ABoxsTtyOpensAsItsComPort) {
  int line = -1;
  std::string node;
  AddBoxOnPseudoTerminal(line, node);
  if (HasFatalFailure()) return;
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

// A box's tty whose far side goes away, as a pulled box's does: a pseudo-
// terminal named as the box's node, its master closed.
class SystemBoxesPulled : public SystemBoxes {
 protected:
  void SetUp() override {
    SystemBoxes::SetUp();
    if (IsSkipped()) return;
    // Close-on-exec: a program the test starts must not hold the far side.
    std::string node;
    AddBoxOnPseudoTerminal(line_, node);
  }
  void TearDown() override {
    Pull();
    SystemBoxes::TearDown();
  }
  void Pull() {
    if (line_ >= 0) ::close(line_);
    line_ = -1;
  }
  int line_ = -1;
};

class SystemBoxesPulledRead : public SystemBoxesPulled,
                              public ::testing::WithParamInterface<int32_t> {};

// At once (timeout 0, as the debug capture reads) and within a timeout.
TEST_P(SystemBoxesPulledRead, AReadSaysTheBoxIsGone) {
  qir::TCOMPort port;
  ASSERT_TRUE(port.Open("COM3", 115200, GetParam())) << qir::platform::Describe(port.OpenError());
  uint8_t buffer[8];
  EXPECT_EQ(port.Read(buffer, sizeof buffer), 0);
  EXPECT_EQ(port.ReadError().kind, qir::platform::ErrorKind::None);  // idle, not gone
  Pull();
  EXPECT_EQ(port.Read(buffer, sizeof buffer), 0);
  EXPECT_EQ(port.ReadError().kind, qir::platform::ErrorKind::Gone);
}

INSTANTIATE_TEST_SUITE_P(Timeouts, SystemBoxesPulledRead, ::testing::Values(0, 100));

// qirtool send waiting for an answer from a box that is pulled meanwhile
// ends at once, not at the end of the wait, and not with success.
TEST_F(SystemBoxesPulled, SendOnAPulledBoxEndsWithItsReason) {
  qir::test::Child send(std::string(QIRTOOL_PATH) + " send 'A1B2C3 [COM3]' @ --wait 20000 2>&1");
  ASSERT_TRUE(send.Started());
  // The box receives the "@".
  pollfd pfd{line_, POLLIN, 0};
  ASSERT_EQ(::poll(&pfd, 1, 60000), 1) << send.Output();
  char got = 0;
  ASSERT_EQ(::read(line_, &got, 1), 1);
  EXPECT_EQ(got, '@');
  Pull();
  EXPECT_TRUE(send.WaitForOutput("qirtool: cannot read A1B2C3 [COM3]: gone", 0, 60000))
      << send.Output();
  EXPECT_EQ(send.Wait(), 1);
}

// What opening COM3 says to a process that runs as `uid` in `gid` and
// `groups` only; empty when this process may not change user.
std::string OpenAsUser(uid_t uid, gid_t gid, const std::vector<gid_t>& groups) {
  return qir::test::SaidInChild([&]() -> std::string {
    if (::setgroups(groups.size(), groups.data()) != 0 || ::setresgid(gid, gid, gid) != 0 ||
        ::setresuid(uid, uid, uid) != 0)
      return "";
    qir::TCOMPort port;
    return port.Open("COM3", 115200, 10) ? "opened" : qir::platform::Describe(port.OpenError());
  });
}

// A user other than root that the group database lists as a member of a
// group that is not their own, for a session started before they joined.
bool FindMemberOfAnotherGroup(uid_t& uid, gid_t& primary, gid_t& joined, std::string& name) {
  ::setgrent();
  bool found = false;
  while (const group* g = ::getgrent()) {
    for (char** m = g->gr_mem; m && *m && !found; ++m) {
      const passwd* pw = ::getpwnam(*m);
      if (!pw || pw->pw_uid == 0 || pw->pw_gid == g->gr_gid) continue;
      uid = pw->pw_uid;
      primary = pw->pw_gid;
      joined = g->gr_gid;
      name = g->gr_name;
      found = true;
    }
    if (found) break;
  }
  ::endgrent();
  return found;
}

// A user who may not open the box's tty is told what would let them:
// joining its group, logging in again after joining, or (already in it)
// that the node's mode keeps the group out. Run as ordinary users, who may
// not open root's pseudo-terminal.
TEST_F(SystemBoxes, ATtyWeMayNotOpenSaysWhatWouldLetUsIn) {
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
  // The testbed and the names readable to the users the children become.
  gchar* root = umockdev_testbed_get_root_dir(testbed_);
  ASSERT_EQ(::chmod(root, 0755), 0);
  g_free(root);
  for (const std::string& path :
       {config_.Path().string(), ComPortsFile().substr(0, ComPortsFile().rfind('/'))})
    ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(ComPortsFile().c_str(), 0644), 0);

  struct stat st {};
  ASSERT_EQ(::stat(node.c_str(), &st), 0);
  // The tty's group, unless that is root's: then Debian's group for serial ports.
  const struct group* g = ::getgrgid(st.st_gid);
  const std::string group = g && st.st_gid != 0 ? g->gr_name : "dialout";
  const struct group* member = st.st_gid != 0 ? g : ::getgrnam("dialout");
  ASSERT_NE(member, nullptr);
  const gid_t groupId = member->gr_gid;
  const std::string said = OpenAsUser(65534, 65534, {});
  if (said.empty()) GTEST_SKIP() << "not allowed to change user here";
  EXPECT_EQ(said, node + ": permission denied: add yourself to the '" + group + "' group");

  // In the tty's group already, which may only write to it (mesg's mode).
  ASSERT_EQ(::chmod(node.c_str(), 0620), 0);
  EXPECT_EQ(OpenAsUser(65534, 65534, {groupId}),
            node + ": permission denied, though you are in the '" + group +
                "' group: the node's mode (0620) does not let that group read and write it");

  uid_t uid = 0;
  gid_t primary = 0, joined = 0;
  std::string joinedName;
  if (!FindMemberOfAnotherGroup(uid, primary, joined, joinedName)) {
    ::close(line);
    GTEST_SKIP() << "no user here is listed in a group other than their own";
  }
  ASSERT_EQ(::chown(node.c_str(), static_cast<uid_t>(-1), joined), 0);
  EXPECT_EQ(OpenAsUser(uid, primary, {primary}),
            node + ": permission denied: you are in the '" + joinedName +
                "' group, but this session started before you joined it: log out and in again");
  ::close(line);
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
