#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "FirmwareImage.h"
#include "PtyBox.h"
#include "UnitCOM.h"
#include "qir/platform/linux/RegFile.h"
#include "qir/test/TempDir.h"
#include "qir/test/Wait.h"

namespace fs = std::filesystem;
namespace reg = qir::platform;
using qir::sim::BoxConfig;
using qir::sim::BoxModel;
using qir::sim::PtyBox;

namespace {

using Bytes = std::vector<uint8_t>;

class PtyBoxTest : public ::testing::Test {
 protected:
  qir::test::TempPrefix prefix;

  static BoxConfig Config(const std::string& instance) {
    BoxConfig c;
    c.instanceId = instance;
    c.port.clear();
    c.dropMs = 300;
    return c;
  }
  reg::RegFile Registry() const { return reg::ReadRegistryFile(prefix.RegPath()); }
  std::string SerialCommText(const std::string& value) const {
    reg::RegFile r = Registry();
    const reg::RegData* d = r.GetValue(reg::LocalMachinePath(qir::sim::kSerialCommKey), value);
    return d ? reg::RegText(*d) : "";
  }
  bool Linked(const std::string& port) const {
    std::error_code ec;
    return fs::is_symlink(prefix / "dosdevices/" + port, ec);
  }
  static qir::TStrings Listed() {
    qir::TStrings list;
    qir::TCOMPort::ListComDevices(&list);
    return list;
  }
  // Reads until `want` bytes came or the deadline passed.
  static Bytes ReadFor(qir::TCOMPort& port, size_t want, int ms = 2000) {
    Bytes got;
    qir::test::WaitFor(
        [&] {
          uint8_t buf[640];
          int32_t n = port.Read(buf, sizeof buf);
          got.insert(got.end(), buf, buf + n);
          return got.size() >= want;
        },
        ms);
    return got;
  }
  static int32_t Send(qir::TCOMPort& port, const Bytes& b) {
    return port.Write(b.data(), static_cast<int32_t>(b.size()));
  }
};

TEST_F(PtyBoxTest, AttachAddsPortValueAndEnumerationKeyAndDetachTakesBackTheFirstTwo) {
  BoxModel a(Config("AAA111")), b(Config("BBB222"));
  PtyBox first(a, prefix.Path().string()), second(b, prefix.Path().string());
  std::string error;
  ASSERT_TRUE(first.Start(error)) << error;
  ASSERT_TRUE(second.Start(error)) << error;
  EXPECT_EQ(first.Entry(), "AAA111 [COM3]");
  EXPECT_EQ(second.Entry(), "BBB222 [COM4]");
  EXPECT_EQ(fs::canonical(prefix / "dosdevices/com3"), fs::path(first.SlavePath()));
  EXPECT_EQ(SerialCommText("\\Device\\USBSER000"), "COM3");
  EXPECT_EQ(SerialCommText("\\Device\\USBSER001"), "COM4");
  reg::RegFile r = Registry();
  std::string key = reg::LocalMachinePath(std::string(qir::sim::kUsbEnumKey) + "\\AAA111");
  ASSERT_NE(r.GetValue(key, "Service"), nullptr);
  EXPECT_EQ(reg::RegText(*r.GetValue(key, "Service")), "usbser");
  EXPECT_EQ(reg::RegText(*r.GetValue(key, "FriendlyName")), "USB Serial Device (COM3)");
  EXPECT_EQ(Listed(), (qir::TStrings{"AAA111 [COM3]", "BBB222 [COM4]"}));

  first.Stop();
  EXPECT_FALSE(Linked("com3"));
  EXPECT_EQ(SerialCommText("\\Device\\USBSER000"), "");
  EXPECT_NE(Registry().FindKey(key), nullptr);
  EXPECT_EQ(Listed(), (qir::TStrings{"BBB222 [COM4]"}));

  // Seen before: the box gets its number back.
  BoxModel again(Config("AAA111"));
  PtyBox third(again, prefix.Path().string());
  ASSERT_TRUE(third.Start(error)) << error;
  EXPECT_EQ(third.Port(), "COM3");
}

TEST_F(PtyBoxTest, PortInUseAndLinksLeftByAKilledBox) {
  fs::create_directories(prefix / "dosdevices");
  fs::create_symlink("/dev/pts/999999", prefix / "dosdevices/com3");
  BoxModel a(Config("AAA111"));
  PtyBox first(a, prefix.Path().string());
  std::string error;
  ASSERT_TRUE(first.Start(error)) << error;
  EXPECT_EQ(first.Port(), "COM3");

  BoxConfig c = Config("BBB222");
  c.port = "com3";
  BoxModel b(c);
  PtyBox second(b, prefix.Path().string());
  EXPECT_FALSE(second.Start(error));
  EXPECT_NE(error.find("COM3"), std::string::npos);
  EXPECT_EQ(fs::canonical(prefix / "dosdevices/com3"), fs::path(first.SlavePath()));
}

TEST_F(PtyBoxTest, BytesBothWaysAtTheRateTheProgramSets) {
  BoxModel box(Config("AAA111"));
  PtyBox pty(box, prefix.Path().string());
  std::string error;
  ASSERT_TRUE(pty.Start(error)) << error;

  qir::TCOMPort port;
  ASSERT_TRUE(port.Open("com3", 115200, 20));
  EXPECT_TRUE(qir::test::WaitFor([&] {
    qir::sim::BoxStatus s = box.Status(qir::sim::SteadyNowMs());
    return s.lineOpen && s.rate == 115200;
  }));
  Send(port, {'#', 'P', '?', '@'});
  std::string answer = "Protocol:2\r\n";
  Bytes got = ReadFor(port, answer.size());
  EXPECT_EQ(std::string(got.begin(), got.end()), answer);

  // A split command still arrives whole once the line went quiet.
  Send(port, {'#', 'L'});
  Send(port, {'?', '@'});
  got = ReadFor(port, 16);
  EXPECT_EQ(std::string(got.begin(), got.end()), "#L?@ QIR-4LINE\r\n");

  // At 1200 a protocol-2 box hears only noise.
  ASSERT_TRUE(port.Open("COM3", 1200, 20));
  EXPECT_TRUE(qir::test::WaitFor([&] { return box.Status(qir::sim::SteadyNowMs()).rate == 1200; }));
  Send(port, {'@'});
  EXPECT_TRUE(ReadFor(port, 1, 300).empty());
  port.Close();
  EXPECT_TRUE(qir::test::WaitFor([&] { return !box.Status(qir::sim::SteadyNowMs()).lineOpen; }));
}

TEST_F(PtyBoxTest, ModeRequestIsSeenAndTheBoxDropsOffAndReturnsInUpdateMode) {
  BoxModel box(Config("AAA111"));
  PtyBox pty(box, prefix.Path().string());
  std::string error;
  ASSERT_TRUE(pty.Start(error)) << error;

  qir::TCOMPort port;
  ASSERT_TRUE(port.Open("COM3", qir::sim::kUpdateModeRate, 200));
  port.Close();  // microseconds after the open
  ASSERT_TRUE(qir::test::WaitFor(
      [&] { return !Linked("com3") && SerialCommText("\\Device\\USBSER000").empty(); }, 2000));
  EXPECT_FALSE(port.Open("COM3", qir::sim::kUpdateModeRate, 10));
  ASSERT_TRUE(qir::test::WaitFor(
      [&] { return Linked("com3") && SerialCommText("\\Device\\USBSER000") == "COM3"; }, 3000));
  EXPECT_EQ(box.Status(qir::sim::SteadyNowMs()).mode, qir::sim::BoxMode::Update);

  ASSERT_TRUE(port.Open("COM3", qir::sim::kUpdateModeRate, 10));
  Bytes first = {0x10, 0x20, 0x30, 0x40, 0x55};
  Send(port, first);
  std::string version = box.Version();
  Bytes got = ReadFor(port, 2 + version.size() + 1);
  Bytes expected = {0x40, 0x60};
  expected.insert(expected.end(), version.begin(), version.end());
  expected.push_back(0);
  EXPECT_EQ(got, expected);
  Bytes second(200, 0x01);  // 100 halves of 0x0101
  Send(port, second);
  EXPECT_EQ(ReadFor(port, 2), (Bytes{0x64, 0x64}));
  EXPECT_EQ(box.Payloads(), (std::vector<Bytes>{first, second}));
}

TEST_F(PtyBoxTest, AfterAnUpdateTheBoxComesBackNormalAndABareOpenIsNoModeRequest) {
  BoxModel box(Config("AAA111"));
  PtyBox pty(box, prefix.Path().string());
  std::string error;
  ASSERT_TRUE(pty.Start(error)) << error;
  auto dropAndReturn = [&] {
    EXPECT_TRUE(qir::test::WaitFor([&] { return !Linked("com3"); }, 2000));
    EXPECT_TRUE(qir::test::WaitFor(
        [&] { return Linked("com3") && SerialCommText("\\Device\\USBSER000") == "COM3"; }, 3000));
  };

  qir::TCOMPort port;
  ASSERT_TRUE(port.Open("COM3", qir::sim::kUpdateModeRate, 200));
  port.Close();
  dropAndReturn();
  ASSERT_TRUE(port.Open("COM3", qir::sim::kUpdateModeRate, 10));
  Send(port, qir::sim::MakeFirmwareImage("QIR-4L 3.00", 100));
  EXPECT_FALSE(ReadFor(port, 2).empty());
  port.Close();
  dropAndReturn();
  EXPECT_EQ(box.Status(qir::sim::SteadyNowMs()).mode, qir::sim::BoxMode::Normal);
  EXPECT_EQ(box.Version(), "QIR-4L 3.00");

  // Opened and closed without a rate being set: the slave still carried
  // the update rate before the box came back.
  int fd = ::open((prefix / "dosdevices/com3").c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  ::close(fd);
  ASSERT_TRUE(pty.Sync());  // the box has seen the open and the close
  EXPECT_TRUE(Linked("com3"));
  EXPECT_EQ(box.Status(qir::sim::SteadyNowMs()).mode, qir::sim::BoxMode::Normal);
}

}  // namespace
