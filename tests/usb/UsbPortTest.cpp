// TUSBPort and ListUsbDevices against devices served in-process through our
// Linux libusbK.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "FakeUsbFunction.h"
#include "UnitUSB.h"
#include "libusbK.h"
#include "qir/test/OpenWatch.h"
#include "qir/test/TempDir.h"
#include "qir/test/Wait.h"

namespace {

using namespace qir::test;
using qir::TUSBPort;
using qir::sim::UsbDeviceServer;

class UsbPortTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(qir::LoadLibUsbKFromPath(QIR_LIBUSBK_PATH)); }
  static void TearDownTestSuite() { qir::FreeLibUsbK(); }

  // Serves `d` until the test ends.
  UsbDeviceServer& Serve(Descriptor d, FakeFunction& f) {
    servers_.push_back(std::make_unique<UsbDeviceServer>(f, std::move(d), prefix_.Path().string()));
    std::string error;
    EXPECT_TRUE(servers_.back()->Start(&error)) << error;
    return *servers_.back();
  }
  UsbDeviceServer& ServeBox(const std::string& instance, FakeFunction& f) {
    return Serve(qir::sim::BoxDescriptor(instance), f);
  }

  static qir::TStrings Listed() {
    qir::TStrings list{"stale"};
    TUSBPort::ListUsbDevices(&list);
    return list;
  }

  // Declared before the servers, which call them until they stop.
  TempPrefix prefix_;
  FakeFunction box_;
  std::deque<FakeFunction> others_;
  std::vector<std::unique_ptr<UsbDeviceServer>> servers_;
};

TEST_F(UsbPortTest, ListsOnlyBoxIdsAndOpensNoDevice) {
  FakeFunction& otherVid = others_.emplace_back();
  FakeFunction& otherPid = others_.emplace_back();
  auto& box = ServeBox("A1B2C3", box_);
  auto& v =
      Serve(MakeDescriptor("VID1234", {Interface{{Bulk(0x81), Bulk(0x02)}}}, 0x1234), otherVid);
  auto& p = Serve(MakeDescriptor("PID6001", {Interface{{Bulk(0x81), Bulk(0x02)}}}, 0x0403, 0x6001),
                  otherPid);
  EXPECT_EQ(Listed(), qir::TStrings{"A1B2C3"});
  EXPECT_EQ(box.Accepted(), 0);

  for (const char* name : {"VID1234", "PID6001"}) {
    TUSBPort port;
    EXPECT_FALSE(port.Open(name, 115200, 100)) << name;
    EXPECT_FALSE(port.IsOpen());
  }
  EXPECT_EQ(v.Accepted(), 0);
  EXPECT_EQ(p.Accepted(), 0);
}

// Without a list to fill the bus is not walked: its folder is not opened,
// as the listing after it is.
TEST_F(UsbPortTest, NullListIsLeftAlone) {
  auto& box = ServeBox("A1B2C3", box_);
  const std::string folder = box.Folder();
  qir::test::OpenWatch bus(folder.substr(0, folder.rfind('/')));
  ASSERT_TRUE(bus.Watching());
  TUSBPort::ListUsbDevices(nullptr);
  EXPECT_FALSE(bus.Opened());
  EXPECT_EQ(Listed(), qir::TStrings{"A1B2C3"});
  EXPECT_TRUE(bus.Opened());
}

TEST_F(UsbPortTest, EmptyBusGivesEmptyList) { EXPECT_TRUE(Listed().empty()); }

TEST_F(UsbPortTest, NameMustMatchInstanceExactly) {
  auto& server = ServeBox("AbC123", box_);
  for (const char* wrong : {"abc123", "ABC123", "AbC12", "AbC1234", " AbC123", "AbC123 "}) {
    TUSBPort port;
    EXPECT_FALSE(port.Open(wrong, 115200, 100)) << '"' << wrong << '"';
  }
  EXPECT_EQ(server.Accepted(), 0);
  TUSBPort port;
  EXPECT_TRUE(port.Open("AbC123", 115200, 100));
}

struct PipeCase {
  const char* what;
  std::vector<Interface> interfaces;
  bool opens;
  int32_t in, out;
  uint32_t iface;
  friend void PrintTo(const PipeCase& c, std::ostream* os) { *os << c.what; }
};

class UsbPipeSearchTest : public UsbPortTest, public ::testing::WithParamInterface<PipeCase> {};

TEST_P(UsbPipeSearchTest, ChoosesBulkPairOfFirstInterfaceThatHasOne) {
  const PipeCase& c = GetParam();
  auto& server = Serve(MakeDescriptor("BOX", c.interfaces), box_);
  TUSBPort port;
  ASSERT_EQ(port.Open("BOX", 115200, 100), c.opens);
  if (!c.opens) {
    EXPECT_FALSE(port.IsOpen());
    // The handle was released and no line set up.
    EXPECT_TRUE(WaitFor([&] { return server.OpenConnections() == 0; }));
    EXPECT_EQ(server.Accepted(), 1);
    EXPECT_TRUE(server.Controls().empty());
    return;
  }
  EXPECT_EQ(port.InPipe(), c.in);
  EXPECT_EQ(port.OutPipe(), c.out);
  const uint8_t byte = 'x';
  ASSERT_EQ(port.Write(&byte, 1), 1);
  auto transfers = server.Transfers();
  ASSERT_EQ(transfers.size(), 1u);
  EXPECT_FALSE(transfers[0].in);
  EXPECT_EQ(transfers[0].pipe, c.out);
  EXPECT_EQ(transfers[0].iface, c.iface);
}

INSTANTIATE_TEST_SUITE_P(
    Descriptors, UsbPipeSearchTest,
    ::testing::Values(
        PipeCase{"InterruptThenBulk",
                 {Interface{{Interrupt(0x83)}}, Interface{{Bulk(0x81), Bulk(0x02)}}},
                 true,
                 0x81,
                 0x02,
                 1},
        PipeCase{"LaterBulkReplaces",
                 {Interface{{Bulk(0x81), Bulk(0x01), Interrupt(0x84), Bulk(0x82), Bulk(0x03)}}},
                 true,
                 0x82,
                 0x03,
                 0},
        PipeCase{"FirstCompleteInterfaceWins",
                 {Interface{{Bulk(0x81), Bulk(0x01)}}, Interface{{Bulk(0x82), Bulk(0x02)}}},
                 true,
                 0x81,
                 0x01,
                 0},
        // Pipes do not carry over from one interface to the next.
        PipeCase{"HalvesOnTwoInterfaces",
                 {Interface{{Bulk(0x81)}}, Interface{{Bulk(0x02)}}},
                 false,
                 -1,
                 -1,
                 0},
        PipeCase{
            "InterruptOnly", {Interface{{Interrupt(0x81), Interrupt(0x02)}}}, false, -1, -1, 0},
        PipeCase{"NoInterface", {}, false, -1, -1, 0}),
    [](const auto& info) { return std::string(info.param.what); });

struct LineCase {
  int32_t rate;
  std::vector<uint8_t> coding;
  friend void PrintTo(const LineCase& c, std::ostream* os) { *os << c.rate; }
};

class UsbLineSetupTest : public UsbPortTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(UsbLineSetupTest, SendsLineStateThenLineCoding) {
  const LineCase& c = GetParam();
  auto& server = ServeBox("A1B2C3", box_);
  TUSBPort port;
  ASSERT_TRUE(port.Open("A1B2C3", c.rate, 200));

  auto controls = server.Controls();
  ASSERT_EQ(controls.size(), 2u);
  const std::vector<uint8_t> lineState{0x21, 0x22, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00};
  const std::vector<uint8_t> lineCoding{0x21, 0x20, 0x00, 0x00, 0x00, 0x00, 0x07, 0x00};
  EXPECT_EQ(std::vector<uint8_t>(controls[0].setup, controls[0].setup + 8), lineState);
  EXPECT_TRUE(controls[0].data.empty());
  EXPECT_EQ(std::vector<uint8_t>(controls[1].setup, controls[1].setup + 8), lineCoding);
  EXPECT_EQ(controls[1].data, c.coding);
  EXPECT_EQ(box_.Events(), (std::vector<LineEvent>{{LineEvent::Opened, uint32_t(c.rate)}}));

  // The same record is in the box's folder for tools outside the process.
  std::ifstream log(server.Folder() + "/" + qir::sim::usbwire::kControlLogFile);
  std::stringstream text;
  text << log.rdbuf();
  auto logged = qir::sim::usbwire::ParseControlLog(text.str());
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[1].data, c.coding);
}

INSTANTIATE_TEST_SUITE_P(
    Rates, UsbLineSetupTest,
    ::testing::Values(LineCase{115200, {0x00, 0xC2, 0x01, 0x00, 0x00, 0x00, 0x08}},
                      LineCase{123456789, {0x15, 0xCD, 0x5B, 0x07, 0x00, 0x00, 0x08}},
                      LineCase{2000000, {0x80, 0x84, 0x1E, 0x00, 0x00, 0x00, 0x08}}));

TEST_F(UsbPortTest, CloseAndReopenGoThroughTheLine) {
  auto& server = ServeBox("A1B2C3", box_);
  TUSBPort port;
  ASSERT_TRUE(port.Open("A1B2C3", 123456789, 200));
  port.Close();
  EXPECT_FALSE(port.IsOpen());
  ASSERT_TRUE(WaitFor([&] { return box_.Events().size() == 2; }));
  ASSERT_TRUE(port.Open("A1B2C3", 115200, 100));
  // Opening an open channel releases the earlier connection first.
  ASSERT_TRUE(port.Open("A1B2C3", 1200, 100));
  ASSERT_TRUE(WaitFor([&] { return box_.Events().size() == 5; }));
  EXPECT_EQ(box_.Events(), (std::vector<LineEvent>{{LineEvent::Opened, 123456789},
                                                   {LineEvent::Closed, 0},
                                                   {LineEvent::Opened, 115200},
                                                   {LineEvent::Closed, 0},
                                                   {LineEvent::Opened, 1200}}));
  EXPECT_EQ(server.OpenConnections(), 1);
}

TEST_F(UsbPortTest, DestroyingAnOpenChannelReleasesTheDevice) {
  auto& server = ServeBox("A1B2C3", box_);
  {
    TUSBPort port;
    ASSERT_TRUE(port.Open("A1B2C3", 115200, 100));
  }
  EXPECT_TRUE(WaitFor([&] { return server.OpenConnections() == 0; }));
  EXPECT_TRUE(WaitFor([&] { return box_.Events().size() == 2; }));
  EXPECT_EQ(box_.Events().back().kind, LineEvent::Closed);
}

TEST_F(UsbPortTest, ReadOfSilentBoxTimesOutWithZero) {
  auto& server = ServeBox("A1B2C3", box_);
  TUSBPort port;
  ASSERT_TRUE(port.Open("A1B2C3", 2000000, 300));
  // A read without its timeout would wait for ever: stopping the device
  // then ends it, so the fault shows as a failure, not a hang.
  std::atomic<bool> done{false};
  int32_t got = -1;
  std::thread reader([&] {
    uint8_t buf[64];
    got = port.Read(buf, sizeof buf);
    done = true;
  });
  bool returned = WaitFor([&] { return done.load(); });
  if (!returned) server.Stop();
  reader.join();
  ASSERT_TRUE(returned);
  EXPECT_EQ(got, 0);
  auto transfers = server.Transfers();
  ASSERT_EQ(transfers.size(), 1u);
  EXPECT_TRUE(transfers[0].in);
  EXPECT_EQ(transfers[0].pipe, 0x81);
  EXPECT_EQ(transfers[0].timeout, 300u);  // the timeout reached the IN pipe
  EXPECT_FALSE(transfers[0].ok);
  EXPECT_TRUE(port.IsOpen());
}

TEST_F(UsbPortTest, BytesBothWays) {
  ServeBox("A1B2C3", box_);
  TUSBPort port;
  ASSERT_TRUE(port.Open("A1B2C3", 115200, 100));
  const std::string sent = "#P?@";
  ASSERT_EQ(port.Write(reinterpret_cast<const uint8_t*>(sent.data()), 4), 4);
  ASSERT_EQ(port.Write(reinterpret_cast<const uint8_t*>("@"), 1), 1);
  // One box-side receive per transfer.
  EXPECT_EQ(box_.Writes(), (std::vector<std::vector<uint8_t>>{{'#', 'P', '?', '@'}, {'@'}}));

  box_.QueueOutput("Protocol:2\r\n");
  uint8_t buf[5];
  ASSERT_EQ(port.Read(buf, sizeof buf), 5);
  EXPECT_EQ(std::string(buf, buf + 5), "Proto");
  uint8_t rest[64];
  ASSERT_EQ(port.Read(rest, sizeof rest), 7);
  EXPECT_EQ(std::string(rest, rest + 7), "col:2\r\n");
}

TEST_F(UsbPortTest, PurgeDropsPendingInput) {
  ServeBox("A1B2C3", box_);
  TUSBPort port;
  ASSERT_TRUE(port.Open("A1B2C3", 115200, 50));
  box_.QueueOutput("stale");
  EXPECT_TRUE(port.Purge());
  uint8_t buf[16];
  EXPECT_EQ(port.Read(buf, sizeof buf), 0);
}

TEST_F(UsbPortTest, ClosedChannelDoesNothing) {
  ServeBox("A1B2C3", box_);
  uint8_t buf[4] = {1, 2, 3, 4};
  TUSBPort never;
  EXPECT_FALSE(never.IsOpen());
  EXPECT_FALSE(never.Purge());
  never.Close();
  EXPECT_EQ(never.Read(buf, 4), 0);
  EXPECT_EQ(never.Write(buf, 4), 0);

  TUSBPort closed;
  ASSERT_TRUE(closed.Open("A1B2C3", 115200, 50));
  closed.Close();
  closed.Close();
  EXPECT_FALSE(closed.Purge());
  EXPECT_EQ(closed.Read(buf, 4), 0);
  EXPECT_EQ(closed.Write(buf, 4), 0);
  EXPECT_TRUE(box_.Writes().empty());
}

TEST_F(UsbPortTest, DriverTableThatCannotLoadFailsOpen) {
  Descriptor d = qir::sim::BoxDescriptor("A1B2C3");
  d.driverId = 7;  // a driver the library has no table for
  auto& server = Serve(d, box_);
  TUSBPort port;
  EXPECT_FALSE(port.Open("A1B2C3", 115200, 100));
  EXPECT_FALSE(port.IsOpen());
  EXPECT_EQ(server.Accepted(), 1);
  EXPECT_TRUE(WaitFor([&] { return server.OpenConnections() == 0; }));
  EXPECT_TRUE(server.Controls().empty());
}

TEST_F(UsbPortTest, BoxOffTheBusIsNeitherListedNorOpened) {
  auto& server = ServeBox("A1B2C3", box_);
  TUSBPort port;
  ASSERT_TRUE(port.Open("A1B2C3", 115200, 100));
  box_.SetPresent(false);
  ASSERT_TRUE(WaitFor([] { return Listed().empty(); }));
  EXPECT_TRUE(WaitFor([&] { return server.OpenConnections() == 0; }));
  uint8_t b = 0;
  EXPECT_EQ(port.Write(&b, 1), 0);
  TUSBPort other;
  EXPECT_FALSE(other.Open("A1B2C3", 115200, 100));

  box_.SetPresent(true);
  ASSERT_TRUE(WaitFor([] { return Listed() == qir::TStrings{"A1B2C3"}; }));
  EXPECT_TRUE(port.Open("A1B2C3", 115200, 100));
}

TEST_F(UsbPortTest, StoppedServerLeavesNothingBehind) {
  auto& server = ServeBox("A1B2C3", box_);
  std::string folder = server.Folder();
  ASSERT_TRUE(std::filesystem::exists(folder + "/device"));
  server.Stop();
  EXPECT_FALSE(std::filesystem::exists(folder));
  EXPECT_TRUE(Listed().empty());
}

// The device's loopback port, the Windows library's way in, speaks the same
// messages as its Unix socket and counts as a host connection.
TEST_F(UsbPortTest, LoopbackPortServesTheSameDevice) {
  auto& server = ServeBox("TCP1", box_);
  std::ifstream f(server.Folder() + "/device");
  std::stringstream text;
  text << f.rdbuf();
  Descriptor d;
  ASSERT_TRUE(qir::sim::usbwire::ParseDescriptor(text.str(), d)) << text.str();
  ASSERT_NE(d.tcpPort, 0);
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(d.tcpPort);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  qir::sim::usbwire::RequestHeader hello;
  hello.op = qir::sim::usbwire::kHello;
  qir::sim::usbwire::ReplyHeader reply{99, 99};
  ASSERT_TRUE(qir::sim::usbwire::SendAll(fd, &hello, sizeof hello));
  ASSERT_TRUE(qir::sim::usbwire::RecvAll(fd, &reply, sizeof reply, 2000));
  EXPECT_EQ(reply.status, 0u);
  EXPECT_EQ(server.Accepted(), 1);
  ::close(fd);
  EXPECT_TRUE(WaitFor([&] { return server.OpenConnections() == 0; }));
}

}  // namespace
