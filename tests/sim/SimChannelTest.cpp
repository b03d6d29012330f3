#include <gtest/gtest.h>

#include <string>

#include "SimChannel.h"
#include "qir/test/VirtualClock.h"

using qir::sim::BoxConfig;
using qir::sim::BoxModel;
using qir::sim::SimCall;
using qir::sim::SimChannel;
using qir::sim::SimFlavour;

namespace {

class SimChannelTest : public ::testing::Test {
 protected:
  qir::test::VirtualClock clock;
  qir::test::ScopedClock scoped{clock};
  BoxModel box{BoxConfig{}};
  std::shared_ptr<qir::sim::SimCallLog> log = std::make_shared<qir::sim::SimCallLog>();

  int32_t Send(SimChannel& ch, const std::string& text) {
    return ch.Write(reinterpret_cast<const uint8_t*>(text.data()),
                    static_cast<int32_t>(text.size()));
  }
};

TEST_F(SimChannelTest, SerialReadLastsItsTimeoutUnlessTheBufferFills) {
  SimChannel ch(box, SimFlavour::Serial, log);
  ASSERT_TRUE(ch.Open("COM7", 115200, 10));
  ASSERT_EQ(Send(ch, "#P?@"), 4);
  const std::string answer = "Protocol:2\r\n";

  uint64_t t0 = clock.Now();
  uint8_t buf[640];
  int32_t n = ch.Read(buf, sizeof buf);
  EXPECT_EQ(std::string(buf, buf + n), answer);
  EXPECT_EQ(clock.Now() - t0, 10u);

  // Exactly as many bytes as come: the read ends when they are there.
  Send(ch, "#P?@");
  t0 = clock.Now();
  EXPECT_EQ(ch.Read(buf, static_cast<int32_t>(answer.size())), static_cast<int32_t>(answer.size()));
  EXPECT_EQ(clock.Now() - t0, 1u);

  // Nothing at all: the full timeout, and 0.
  t0 = clock.Now();
  EXPECT_EQ(ch.Read(buf, sizeof buf), 0);
  EXPECT_EQ(clock.Now() - t0, 10u);
}

TEST_F(SimChannelTest, TimeoutZeroReturnsAtOnce) {
  SimChannel ch(box, SimFlavour::Serial);
  ASSERT_TRUE(ch.Open("COM7", 115200, 0));
  Send(ch, "@");
  uint8_t buf[64];
  uint64_t t0 = clock.Now();
  EXPECT_EQ(ch.Read(buf, sizeof buf), 0);  // the answer is not there yet
  EXPECT_EQ(clock.Now(), t0);
  clock.Advance(1);
  EXPECT_GT(ch.Read(buf, sizeof buf), 0);
}

TEST_F(SimChannelTest, UsbReadEndsWithTheShortPacket) {
  BoxConfig c;
  c.replyDelayMs = 3;
  BoxModel slow(c);
  SimChannel ch(slow, SimFlavour::Usb);
  ASSERT_TRUE(ch.Open("A1B2C3", 115200, 100));
  Send(ch, "#P?@");
  uint8_t buf[640];
  uint64_t t0 = clock.Now();
  EXPECT_EQ(ch.Read(buf, sizeof buf), 12);
  EXPECT_EQ(clock.Now() - t0, 3u);
  t0 = clock.Now();
  EXPECT_EQ(ch.Read(buf, sizeof buf), 0);
  EXPECT_EQ(clock.Now() - t0, 100u);
}

TEST_F(SimChannelTest, NamesAndFlavours) {
  struct Case {
    SimFlavour flavour;
    const char* name;
    bool opens;
  };
  const Case cases[] = {
      {SimFlavour::Serial, "COM7", true},    {SimFlavour::Serial, "com7", true},
      {SimFlavour::Serial, "COM8", false},   {SimFlavour::Serial, "COM70", false},
      {SimFlavour::Serial, "A1B2C3", false}, {SimFlavour::Usb, "A1B2C3", true},
      {SimFlavour::Usb, "a1b2c3", false},    {SimFlavour::Usb, "A1B2C3 ", false},
      {SimFlavour::Usb, "COM7", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimChannel ch(box, c.flavour);
    EXPECT_EQ(ch.Open(c.name, 115200, 10), c.opens);
    EXPECT_EQ(ch.IsOpen(), c.opens);
    EXPECT_EQ(ch.IsCOMPort(), c.flavour == SimFlavour::Serial);
  }
}

TEST_F(SimChannelTest, OpenFailsWhileTheBoxIsOffTheBus) {
  SimChannel ch(box, SimFlavour::Serial, log);
  ASSERT_TRUE(ch.Open("COM7", qir::sim::kUpdateModeRate, 200));
  ch.Close();
  clock.Advance(999);
  EXPECT_FALSE(ch.Open("COM7", qir::sim::kUpdateModeRate, 10));
  clock.Advance(1);
  EXPECT_TRUE(ch.Open("COM7", qir::sim::kUpdateModeRate, 10));
  EXPECT_EQ(box.Status(clock.Now()).mode, qir::sim::BoxMode::Update);
}

TEST_F(SimChannelTest, ClosedChannelResults) {
  SimChannel ch(box, SimFlavour::Serial);
  uint8_t buf[8] = {'@'};
  EXPECT_EQ(ch.Read(buf, sizeof buf), 0);
  EXPECT_EQ(ch.Write(buf, 1), 0);
  EXPECT_FALSE(ch.Purge());
  ch.Close();
  ch.Close();
  EXPECT_FALSE(ch.IsOpen());
}

TEST_F(SimChannelTest, PurgeDropsWhatHasArrived) {
  SimChannel ch(box, SimFlavour::Serial);
  ASSERT_TRUE(ch.Open("COM7", 115200, 10));
  Send(ch, "@");
  clock.Advance(2);
  EXPECT_TRUE(ch.Purge());
  uint8_t buf[64];
  EXPECT_EQ(ch.Read(buf, sizeof buf), 0);
}

TEST_F(SimChannelTest, DestroyingAnOpenChannelClosesTheLine) {
  {
    SimChannel ch(box, SimFlavour::Serial);
    ASSERT_TRUE(ch.Open("COM7", qir::sim::kUpdateModeRate, 200));
  }
  // The close was the second half of the mode request.
  EXPECT_FALSE(box.Present(clock.Now()));
}

// Calls are timed on the installed clock's 64-bit milliseconds, which go on
// where its tick count wraps.
TEST_F(SimChannelTest, CallTimesGoOnPastTheTickCountsWrap) {
  SimChannel ch(box, SimFlavour::Serial, log);
  clock.Advance(0xFFFFFFFFu);
  clock.Advance(21);
  ASSERT_TRUE(ch.Open("COM7", 115200, 10));
  EXPECT_EQ(Send(ch, "#P?@"), 4);
  uint8_t buf[64];
  EXPECT_GT(ch.Read(buf, sizeof buf), 0);
  const std::vector<SimCall> calls = log->Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].time, (uint64_t{1} << 32) + 20);
  EXPECT_EQ(calls[2].time, (uint64_t{1} << 32) + 20);
  EXPECT_EQ(qir::sim::SimNow(), (uint64_t{1} << 32) + 30);
}

TEST_F(SimChannelTest, CallLogKeepsPacing) {
  qir::ChannelFactory make = qir::sim::SimChannelFactory(box, log);
  auto ch = make(qir::ParseDeviceEntry("A1B2C3 [COM7]"));
  ASSERT_TRUE(ch->IsCOMPort());
  ch->Open("COM7", 1200, 10);  // wrong speed for protocol 2: opens, but the box ignores bytes
  clock.Advance(50);
  uint8_t data[3] = {1, 2, 3};
  ch->Write(data, 3);
  uint8_t buf[16];
  ch->Read(buf, 16);
  ch->Close();
  ch->Open("COM9", 1200, 10);

  std::vector<SimCall> calls = log->Calls();
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0].kind, SimCall::Kind::Open);
  EXPECT_EQ(calls[0].rate, 1200);
  EXPECT_EQ(calls[0].timeout, 10);
  EXPECT_EQ(calls[0].result, 1);
  EXPECT_EQ(calls[1].kind, SimCall::Kind::Write);
  EXPECT_EQ(calls[1].time, 50u);
  EXPECT_EQ(calls[1].size, 3);
  EXPECT_EQ(calls[1].data, std::vector<uint8_t>({1, 2, 3}));
  EXPECT_EQ(calls[2].kind, SimCall::Kind::Read);
  EXPECT_EQ(calls[2].result, 0);
  EXPECT_EQ(calls[3].kind, SimCall::Kind::Close);
  EXPECT_EQ(calls[3].time, 60u);
  EXPECT_EQ(calls[4].result, 0);
  EXPECT_EQ(log->Calls(SimCall::Kind::Open).size(), 2u);

  auto usb = make(qir::ParseDeviceEntry("A1B2C3"));
  EXPECT_FALSE(usb->IsCOMPort());
  EXPECT_TRUE(usb->Open("A1B2C3", 115200, 100));
}

}  // namespace
