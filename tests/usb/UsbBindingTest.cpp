// The libusbK binding: absent, incomplete and complete libraries, and what
// the device list shows with each.
#include <gtest/gtest.h>

#include <cstring>

#include "FakeUsbFunction.h"
#include "UnitCDC.h"
#include "UnitUSB.h"
#include "libusbK.h"
#include "qir/platform/linux/RegFile.h"
#include "qir/test/TempDir.h"

namespace {

using namespace qir::test;
namespace platform = qir::platform;

struct BindCase {
  const char* what;
  const char* path;
  bool usable;
  const char* missing;  // the one name left unresolved, or null
  qir::TStrings listed;
  friend void PrintTo(const BindCase& c, std::ostream* os) { *os << c.what; }
};

class UsbBindingTest : public ::testing::TestWithParam<BindCase> {
 protected:
  void SetUp() override {
    // A serial box on COM7, and a libusbK box, each with its enumeration key.
    ASSERT_TRUE(platform::UpdateRegistryFile(prefix_.RegPath(), [](platform::RegFile& reg) {
      reg.SetValue(platform::LocalMachinePath("HARDWARE\\DEVICEMAP\\SERIALCOMM"),
                   "\\Device\\USBSER000", platform::RegString("COM7"));
      std::string inst = platform::LocalMachinePath(
          "SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_0403&PID_6002\\SER1");
      reg.SetValue(inst, "Service", platform::RegString("usbser"));
      reg.SetValue(inst, "FriendlyName", platform::RegString("USB Serial Port (COM7)"));
    }));
    std::string error;
    ASSERT_TRUE(server_.Start(&error)) << error;
  }
  void TearDown() override { qir::FreeLibUsbK(); }

  TempPrefix prefix_;
  FakeFunction box_;
  qir::sim::UsbDeviceServer server_{box_, qir::sim::BoxDescriptor("USB1"), prefix_.Path().string()};
};

TEST_P(UsbBindingTest, ListsUsbBoxesOnlyWhenEveryNameResolved) {
  const BindCase& c = GetParam();
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  bool usable = qir::LoadLibUsbKFromPath(c.path);
  qir::TStrings list{"stale"};
  qir::TCDC::ListDevices(&list);
  qir::TUSBPort port;
  bool opened = port.Open("USB1", 115200, 100);
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();

  EXPECT_EQ(usable, c.usable);
  EXPECT_EQ(qir::LibUsbKUsable(), c.usable);
  EXPECT_EQ(list, c.listed);
  EXPECT_EQ(opened, c.usable);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "");

  const auto& lib = qir::usbk::LibUsbK();
  bool loaded = lib.module != nullptr;
  for (size_t i = 0; i < qir::usbk::kNameCount; ++i) {
    const char* name = qir::usbk::kNames[i];
    bool expected = loaded && !(c.missing && std::strcmp(name, c.missing) == 0);
    EXPECT_EQ(lib.entries[i] != nullptr, expected) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Libraries, UsbBindingTest,
    ::testing::Values(
        BindCase{"Absent", "/nonexistent/libusbK.so", false, nullptr, {"SER1 [COM7]"}},
        BindCase{"LacksOneName",
                 QIR_LIBUSBK_LACKING_PATH,
                 false,
                 QIR_LIBUSBK_MISSING_NAME,
                 {"SER1 [COM7]"}},
        BindCase{"Complete", QIR_LIBUSBK_PATH, true, nullptr, {"SER1 [COM7]", "USB1"}}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(UsbBindingProgramTest, FindsTheLibraryBesideTheProgram) {
  ASSERT_TRUE(qir::LoadLibUsbK());
  EXPECT_NE(qir::usbk::LibUsbK().LstK_Init, nullptr);
  qir::FreeLibUsbK();
  EXPECT_FALSE(qir::LibUsbKUsable());
  EXPECT_EQ(qir::usbk::LibUsbK().module, nullptr);
  EXPECT_EQ(qir::usbk::Entry("UsbK_Init"), nullptr);
}

TEST(UsbBindingProgramTest, UnusableLibraryLeavesEveryChannelOperationSafe) {
  ASSERT_FALSE(qir::LoadLibUsbKFromPath(QIR_LIBUSBK_LACKING_PATH));
  qir::TUSBPort port;
  uint8_t b = 0;
  EXPECT_FALSE(port.Open("USB1", 115200, 100));
  EXPECT_FALSE(port.Purge());
  EXPECT_EQ(port.Read(&b, 1), 0);
  EXPECT_EQ(port.Write(&b, 1), 0);
  port.Close();
  qir::FreeLibUsbK();
}

TEST(UsbRegistryTest, PublishedBoxNamesItsDriverInTheEnumerationKey) {
  TempPrefix prefix;
  FakeFunction box;
  qir::sim::UsbDeviceServer server(box, qir::sim::BoxDescriptor("USB1"), prefix.Path().string());
  ASSERT_TRUE(server.Start(nullptr));
  auto reg = platform::ReadRegistryFile(prefix.RegPath());
  const auto* service = reg.GetValue(
      platform::LocalMachinePath("SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_0403&PID_6002\\USB1"),
      "Service");
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(platform::RegText(*service), "libusbK");
}

}  // namespace
