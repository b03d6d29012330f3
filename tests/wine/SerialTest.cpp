// The serial channel and the Win32 serial back-end on ports that
// scripts/test-wine.sh links to pseudo-terminals: a loopback line that
// returns every byte, and a simulated box.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "BoxCommands.h"
#include "QirSettings.h"
#include "UnitCOM.h"
#include "WineEnv.h"
#include "qir/platform/Serial.h"

namespace pf = qir::platform;
using qir::TCOMPort;

namespace {

// Reads until `want` bytes came or a read brings nothing.
std::vector<uint8_t> ReadUpTo(TCOMPort& port, size_t want) {
  std::vector<uint8_t> got;
  uint8_t buf[512];
  while (got.size() < want) {
    int32_t n = port.Read(buf, static_cast<int32_t>(std::min(sizeof buf, want - got.size())));
    if (n <= 0) break;
    got.insert(got.end(), buf, buf + n);
  }
  return got;
}

int32_t WriteText(TCOMPort& port, const std::string& text) {
  return port.Write(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int32_t>(text.size()));
}

class LoopbackPort : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = qirtest::Env("QIR_WINE_LOOP_PORT");
    if (port_.empty()) GTEST_SKIP() << "no loopback port: run through scripts/test-wine.sh";
  }
  std::string port_;
};

class BoxPort : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = qirtest::Env("QIR_WINE_BOX_PORT");
    if (port_.empty()) GTEST_SKIP() << "no simulated box: run through scripts/test-wine.sh";
  }
  std::string port_;
};

}  // namespace

TEST(COMPortClosed, OperationsFailQuietly) {
  TCOMPort port;
  uint8_t b[4] = {1, 2, 3, 4};
  EXPECT_FALSE(port.IsOpen());
  EXPECT_EQ(port.Read(b, 4), 0);
  EXPECT_EQ(port.Write(b, 4), 0);
  EXPECT_FALSE(port.Purge());
  port.Close();
  port.Close();
  EXPECT_FALSE(port.IsOpen());
}

TEST(COMPortClosed, MissingPortDoesNotOpen) {
  TCOMPort port;
  EXPECT_FALSE(port.Open("COM250", 115200, 10));
  EXPECT_FALSE(port.IsOpen());
}

TEST(NativePortPath, IsTheUpperCasedDevicePath) {
  EXPECT_EQ(pf::NativePortPath("com12"), "\\\\.\\COM12");
  EXPECT_EQ(pf::NativePortPath(""), "");
}

TEST_F(LoopbackPort, OpensByNameInAnyCaseAndClosesOnDestruction) {
  std::string lower = port_;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  {
    TCOMPort port;
    ASSERT_TRUE(port.Open(lower, 115200, 10));
    EXPECT_TRUE(port.IsOpen());
  }
  // The destroyed channel let go of the port, so it opens again.
  TCOMPort again;
  EXPECT_TRUE(again.Open(port_, 115200, 10));
}

TEST_F(LoopbackPort, EveryByteValueTravelsBothWaysUnchanged) {
  TCOMPort port;
  ASSERT_TRUE(port.Open(port_, 115200, 500));
  ASSERT_TRUE(port.Purge());
  // All 256 values: no flow-control byte is eaten, no line end translated.
  std::vector<uint8_t> sent(256);
  for (int i = 0; i < 256; ++i) sent[i] = static_cast<uint8_t>(i);
  ASSERT_EQ(port.Write(sent.data(), 256), 256);
  EXPECT_EQ(ReadUpTo(port, 256), sent);
}

TEST_F(LoopbackPort, SilentLineReadsNothing) {
  // Timeout 0 returns at once; the others return when their time is up.
  for (int32_t timeout : {0, 10, 200}) {
    SCOPED_TRACE(timeout);
    TCOMPort port;
    ASSERT_TRUE(port.Open(port_, 115200, timeout));
    ASSERT_TRUE(port.Purge());
    uint8_t buf[64];
    EXPECT_EQ(port.Read(buf, sizeof buf), 0);
  }
}

TEST_F(LoopbackPort, ReadReturnsWhatArrivedWhenTheBufferIsLarger) {
  TCOMPort port;
  ASSERT_TRUE(port.Open(port_, 115200, 300));
  ASSERT_TRUE(port.Purge());
  ASSERT_EQ(WriteText(port, "hello"), 5);
  uint8_t buf[64];
  std::string got;
  for (int i = 0; i < 10 && got.size() < 5; ++i) {
    int32_t n = port.Read(buf, sizeof buf);
    got.append(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
  }
  EXPECT_EQ(got, "hello");
}

TEST_F(LoopbackPort, PurgeDropsWhatHasArrived) {
  TCOMPort port;
  ASSERT_TRUE(port.Open(port_, 115200, 200));
  ASSERT_TRUE(port.Purge());
  // First without purging, to show the echo is there to be dropped.
  for (bool purge : {false, true}) {
    SCOPED_TRACE(purge ? "purged" : "kept");
    ASSERT_EQ(WriteText(port, "0123456789"), 10);
    Sleep(300);  // lets the echo come back before it is purged
    if (purge) {
      ASSERT_TRUE(port.Purge());
    }
    EXPECT_EQ(ReadUpTo(port, 10).size(), purge ? 0u : 10u);
  }
}

TEST_F(LoopbackPort, SecondOpenOfAnOpenPortFails) {
  if (qirtest::RunningOnWine())
    GTEST_SKIP() << "Wine does not apply the share mode to serial devices: a second "
                    "CreateFileA with no sharing succeeds, where Windows refuses it";
  TCOMPort first, second;
  ASSERT_TRUE(first.Open(port_, 115200, 10));
  EXPECT_FALSE(second.Open(port_, 115200, 10));
  EXPECT_FALSE(second.IsOpen());
  EXPECT_TRUE(first.IsOpen());
}

TEST_F(LoopbackPort, ReopeningClosesTheOldHandleFirst) {
  TCOMPort port;
  ASSERT_TRUE(port.Open(port_, 1200, 10));
  // With no sharing, a handle left open would make this fail on Windows.
  ASSERT_TRUE(port.Open(port_, 115200, 300));
  ASSERT_TRUE(port.Purge());
  ASSERT_EQ(WriteText(port, "again"), 5);
  auto back = ReadUpTo(port, 5);
  EXPECT_EQ(std::string(back.begin(), back.end()), "again");
}

// The line settings text goes through BuildCommDCBA into the DCB the driver
// gets, and the mirrored fields follow it.
struct LineCase {
  const char* text;
  uint32_t baud;
  uint8_t byteSize, parity, stopBits;
  // Why the driver's copy cannot be compared under Wine, or null.
  const char* wineRateLimit;
  const char* wineFrameLimit;
};

TEST_F(LoopbackPort, LineSettingsReachTheDriver) {
  const char* kNoCustomRate =
      "Wine maps only the rates termios names (B50 .. B4000000) onto a Linux tty; any "
      "other rate it replaces by 38400 and still reports success, while Windows' "
      "USB-serial driver hands the number to the box unchanged";
  const char* kPtyFrame =
      "under Wine the port is a Linux pseudo-terminal, whose driver always keeps 8 data "
      "bits and no parity whatever termios asks";
  const std::vector<LineCase> cases = {
      {"baud=1200 parity=N data=8 stop=1", 1200, 8, 0, 0, nullptr, nullptr},
      {"baud=115200 parity=N data=8 stop=1", 115200, 8, 0, 0, nullptr, nullptr},
      {"baud=2000000 parity=N data=8 stop=1", 2000000, 8, 0, 0, nullptr, nullptr},
      {"baud=9600 parity=E data=7 stop=2", 9600, 7, 2, 2, nullptr, kPtyFrame},
      {"baud=123456789 parity=N data=8 stop=1", 123456789, 8, 0, 0, kNoCustomRate, nullptr},
  };
  pf::PortHandle h = pf::OpenPort(pf::NativePortPath(port_));
  ASSERT_NE(h, pf::kInvalidPortHandle);
  ASSERT_TRUE(pf::SetupPortQueues(h, 8192, 1024));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    pf::LineState state;
    ASSERT_TRUE(pf::GetPortState(h, state));
    ASSERT_TRUE(pf::BuildPortState(c.text, state));
    EXPECT_EQ(state.baudRate, c.baud);
    EXPECT_EQ(state.byteSize, c.byteSize);
    EXPECT_EQ(state.parity, c.parity);
    EXPECT_EQ(state.stopBits, c.stopBits);
    ASSERT_TRUE(pf::SetPortState(h, state));

    pf::LineState now;
    ASSERT_TRUE(pf::GetPortState(h, now));
    const bool wine = qirtest::RunningOnWine();
    if (wine && c.wineRateLimit)
      std::cout << "[  WINE    ] rate not compared (" << c.text << "): " << c.wineRateLimit << "\n";
    else
      EXPECT_EQ(now.baudRate, c.baud);
    if (wine && c.wineFrameLimit) {
      std::cout << "[  WINE    ] data bits and parity not compared (" << c.text
                << "): " << c.wineFrameLimit << "\n";
    } else {
      EXPECT_EQ(now.byteSize, c.byteSize);
      EXPECT_EQ(now.parity, c.parity);
    }
    EXPECT_EQ(now.stopBits, c.stopBits);
  }
  pf::ClosePort(h);
}

TEST_F(LoopbackPort, BadLineSettingsTextIsRefused) {
  pf::LineState state;
  EXPECT_FALSE(pf::BuildPortState("baud=fast parity=Q", state));
}

TEST_F(BoxPort, BoxAnswersIdentifyAndProtocolQuery) {
  TCOMPort port;
  ASSERT_TRUE(port.Open(port_, static_cast<int32_t>(qir::box::kFastSpeed), 300));
  ASSERT_TRUE(port.Purge());
  const std::string& marker = qir::Settings().identMarker;
  struct Ask {
    const char* command;
    qir::box::ReplyEvent expected;
  };
  for (const Ask& ask : {Ask{qir::box::kIdentify, qir::box::ReplyEvent::Identified},
                         Ask{qir::box::kProtocolQuery, qir::box::ReplyEvent::Protocol2}}) {
    SCOPED_TRACE(ask.command);
    ASSERT_EQ(WriteText(port, ask.command), static_cast<int32_t>(std::string(ask.command).size()));
    std::string buffer;
    auto event = qir::box::ReplyEvent::None;
    uint8_t buf[256];
    for (int i = 0; i < 10 && event == qir::box::ReplyEvent::None; ++i) {
      int32_t n = port.Read(buf, sizeof buf);
      event = qir::box::ReceiveBatch(buffer, std::string_view(reinterpret_cast<char*>(buf), n), marker);
    }
    EXPECT_EQ(event, ask.expected);
  }
}
