// The serial channel and the serial service on a loopback line (a pseudo-
// terminal whose far end returns every byte): opening without sharing,
// line settings that reach the driver, reads, writes, purges, and why a
// port did not open. Rows say where the back-ends differ.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "Backend.h"
#include "UnitCOM.h"
#include "qir/platform/Error.h"
#include "qir/platform/Serial.h"

namespace qir::test {
namespace {

namespace pf = qir::platform;
using pf::ErrorKind;
using qir::TCOMPort;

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
  return port.Write(reinterpret_cast<const uint8_t*>(text.data()),
                    static_cast<int32_t>(text.size()));
}

class Loopback : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    line_ = OpenLoopLine(why);
    if (!line_) GTEST_SKIP() << why;
    port_ = line_->Port();
  }
  std::unique_ptr<LoopLine> line_;
  std::string port_;
};

TEST(ClosedChannel, OperationsFailQuietly) {
  TCOMPort port;
  uint8_t b[4] = {1, 2, 3, 4};
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "never opened" : "closed twice");
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(port.Read(b, 4), 0);
    EXPECT_EQ(port.Write(b, 4), 0);
    EXPECT_FALSE(port.Purge());
    port.Close();
    port.Close();
  }
}

TEST_F(Loopback, OpenedChannelClosesForGood) {
  TCOMPort port;
  ASSERT_TRUE(port.Open(port_, 115200, 10));
  port.Close();
  port.Close();
  uint8_t b[4] = {1, 2, 3, 4};
  EXPECT_FALSE(port.IsOpen());
  EXPECT_EQ(port.Read(b, 4), 0);
  EXPECT_EQ(port.Write(b, 4), 0);
  EXPECT_FALSE(port.Purge());
}

// Ports that are not there, and why: the reason the console shows.
struct Unopenable {
  const char* why;
  std::string name;
  enum Plant { None, Dangling, NotADevice } plant;
  PerBackend<ErrorKind> kind;
};

TEST_F(Loopback, PortsThatCannotOpenSayWhy) {
  const Unopenable cases[] = {
      {"no such port", "COM250", Unopenable::None, {ErrorKind::NotFound, ErrorKind::NotFound}},
      {"not a port name", "COMX", Unopenable::None, {ErrorKind::NotFound, ErrorKind::NotFound}},
      {"path instead of a name",
       "../com12",
       Unopenable::None,
       {ErrorKind::NotFound, ErrorKind::NotFound}},
      {"no name", "", Unopenable::None, {ErrorKind::NotFound, ErrorKind::NotFound}},
      // Only the stand-in has links to plant; on Windows these ports are missing.
      {"link to a missing device",
       "COM33",
       Unopenable::Dangling,
       {ErrorKind::NotFound, ErrorKind::NotFound}},
      {"link to a file that is no device",
       "COM34",
       Unopenable::NotADevice,
       {ErrorKind::Other, ErrorKind::NotFound}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    if (c.plant == Unopenable::Dangling) line_->PlantDangling(c.name);
    if (c.plant == Unopenable::NotADevice) line_->PlantNotADevice(c.name);
    TCOMPort port;
    EXPECT_FALSE(port.Open(c.name, 115200, 10));
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(pf::LastError().kind, c.kind.Here()) << pf::LastError().text;
  }
}

// A port is never shared: whoever holds it, a second open is refused as in
// use, and succeeds once the holder lets go. Null: not refused here, why.
struct Holding {
  const char* who;
  std::optional<Holder> holder;  // none: another channel of this program
  PerBackend<const char*> notRefused;
};

TEST_F(Loopback, SecondOpenOfAHeldPortIsRefusedAsInUse) {
  const char* kWineShares =
      "Wine does not apply the share mode to serial devices: a second CreateFileA with "
      "no sharing succeeds, where Windows refuses it";
  const char* kOnlyOneProcess = "the Windows test program has no second process to hold the port";
  const bool wine = RunningOnWine();
  const Holding cases[] = {
      {"another channel", std::nullopt, {nullptr, wine ? kWineShares : nullptr}},
      {"a descriptor without a lock", Holder::Descriptor, {nullptr, wine ? kWineShares : nullptr}},
      {"another process without a lock", Holder::Process, {nullptr, kOnlyOneProcess}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.who);
    if (const char* why = c.notRefused.Here()) {
      Note(std::string("second open held by ") + c.who + " not checked: " + why);
      continue;
    }
    TCOMPort first;
    std::shared_ptr<void> held;
    if (c.holder) held = line_->Hold(*c.holder);
    else ASSERT_TRUE(first.Open(port_, 115200, 10));
    ASSERT_TRUE(first.IsOpen() || held);
    TCOMPort second;
    EXPECT_FALSE(second.Open(port_, 115200, 10));
    EXPECT_FALSE(second.IsOpen());
    EXPECT_EQ(pf::LastError().kind, ErrorKind::InUse) << pf::LastError().text;
    first.Close();
    held.reset();
    EXPECT_TRUE(second.Open(port_, 115200, 10)) << pf::LastError().text;
  }
}

TEST_F(Loopback, OpensByNameInAnyCaseAndClosesOnDestruction) {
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

TEST_F(Loopback, ReopeningClosesTheOldHandleFirst) {
  TCOMPort port;
  ASSERT_TRUE(port.Open(port_, 1200, 10));
  // With no sharing, a handle left open would make this fail.
  ASSERT_TRUE(port.Open(port_, 115200, 300));
  ASSERT_TRUE(port.Purge());
  ASSERT_EQ(WriteText(port, "again"), 5);
  auto back = ReadUpTo(port, 5);
  EXPECT_EQ(std::string(back.begin(), back.end()), "again");
}

TEST_F(Loopback, EveryByteValueTravelsBothWaysUnchanged) {
  TCOMPort port;
  ASSERT_TRUE(port.Open(port_, 115200, 500));
  ASSERT_TRUE(port.Purge());
  // All 256 values: no flow-control byte is eaten, no line end translated.
  std::vector<uint8_t> sent(256);
  for (int i = 0; i < 256; ++i) sent[i] = static_cast<uint8_t>(i);
  ASSERT_EQ(port.Write(sent.data(), 256), 256);
  EXPECT_EQ(ReadUpTo(port, 256), sent);
}

TEST_F(Loopback, SilentLineReadsNothing) {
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

TEST_F(Loopback, ReadReturnsWhatArrivedWhenTheBufferIsLarger) {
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

TEST_F(Loopback, PurgeDropsWhatHasArrived) {
  TCOMPort port;
  ASSERT_TRUE(port.Open(port_, 115200, 200));
  ASSERT_TRUE(port.Purge());
  // First without purging, to show the echo is there to be dropped.
  for (bool purge : {false, true}) {
    SCOPED_TRACE(purge ? "purged" : "kept");
    // The far end returns each write in one piece: once the echo's first
    // byte is here, the other ten are too.
    ASSERT_EQ(WriteText(port, "-0123456789"), 11);
    ASSERT_EQ(ReadUpTo(port, 1), std::vector<uint8_t>{'-'});
    if (purge) {
      ASSERT_TRUE(port.Purge());
    }
    EXPECT_EQ(ReadUpTo(port, 10).size(), purge ? 0u : 10u);
  }
}

// The settings text goes through BuildPortState into the line, and the far
// end sees them.
struct LineCase {
  const char* text;
  uint32_t baud;
  uint8_t byteSize, parity, stopBits;
  bool customRate;  // no termios name (B...) for it
  bool frame;       // other than 8 data bits, no parity
};

TEST_F(Loopback, LineSettingsReachTheFarEnd) {
  const LineCase cases[] = {
      {"baud=1200 parity=N data=8 stop=1", 1200, 8, 0, 0, false, false},
      {"baud=115200 parity=N data=8 stop=1", 115200, 8, 0, 0, false, false},
      {"baud=2000000 parity=N data=8 stop=1", 2000000, 8, 0, 0, false, false},
      {"baud=250000 parity=N data=8 stop=1", 250000, 8, 0, 0, true, false},
      {"baud=123456789 parity=N data=8 stop=1", 123456789, 8, 0, 0, true, false},
      {"baud=9600 parity=E data=7 stop=2", 9600, 7, 2, 2, false, true},
  };
  const bool wine = RunningOnWine();
  pf::PortHandle h = pf::OpenPort("\\\\.\\" + port_);
  ASSERT_NE(h, pf::kInvalidPortHandle) << pf::LastError().text;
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

    const pf::LineState far = line_->FarEnd(h);
    // Wine maps only the rates termios names (B50 .. B4000000) onto a Linux
    // tty, any other it replaces by 38400 while still reporting success;
    // Windows' USB-serial driver hands the number to the box unchanged.
    const uint32_t rate =
        PerBackend<uint32_t>{c.baud, wine && c.customRate ? 38400 : c.baud}.Here();
    if (rate != c.baud) Note(std::string(c.text) + ": Wine sets 38400 for this rate");
    EXPECT_EQ(far.baudRate, rate);
    // The line is a pseudo-terminal on every back-end here, and its driver
    // keeps 8 data bits and no parity whatever is asked.
    if (c.frame) Note(std::string(c.text) + ": a pseudo-terminal keeps 8 data bits, no parity");
    EXPECT_EQ(far.byteSize, c.frame ? 8 : c.byteSize);
    EXPECT_EQ(far.parity, c.frame ? 0 : c.parity);
    EXPECT_EQ(far.stopBits, c.stopBits);
  }
  pf::ClosePort(h);
}

// The POSIX back-end parses the text itself; the Win32 one hands it to the
// system's BuildCommDCB, which also takes the old "9600,n,8,1" form. Rows
// the system decides on its own show none for Win32.
TEST(BuildPortState, ModeTexts) {
  struct Case {
    const char* text;
    PerBackend<std::optional<bool>> ok;
    uint32_t baud;
    uint8_t data, parity, stop;
  };
  const std::optional<bool> kSystems;
  const Case cases[] = {
      {"baud=115200 parity=N data=8 stop=1", {true, true}, 115200, 8, 0, 0},
      {"baud=123456789 parity=N data=8 stop=1", {true, true}, 123456789, 8, 0, 0},
      {"BAUD=1200 PARITY=e DATA=7 STOP=2", {true, true}, 1200, 7, 2, 2},
      {"baud=9600 parity=o data=5 stop=1.5 xon=off dtr=on rts=hs to=off",
       {true, kSystems},
       9600,
       5,
       1,
       1},
      {"parity=M", {true, true}, 4800, 6, 3, 0},
      {"9600,n,8,1", {false, true}, 9600, 8, 0, 0},
      {"baud=0", {false, kSystems}, 0, 0, 0, 0},
      {"baud=-5", {false, false}, 0, 0, 0, 0},
      {"baud=99999999999", {false, kSystems}, 0, 0, 0, 0},
      {"baud=9600 parity=X", {false, false}, 0, 0, 0, 0},
      {"baud=9600 data=9", {false, false}, 0, 0, 0, 0},
      {"baud=9600 stop=3", {false, false}, 0, 0, 0, 0},
      {"baud=9600 colour=blue", {false, false}, 0, 0, 0, 0},
      {"baud=fast parity=Q", {false, false}, 0, 0, 0, 0},
      {"", {false, kSystems}, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    pf::LineState s;
    s.baudRate = 4800;
    s.byteSize = 6;
    const bool ok = pf::BuildPortState(c.text, s);
    if (!c.ok.Here()) {
      Note(std::string("\"") + c.text + "\" is the system's to judge; it " +
           (ok ? "takes" : "refuses") + " it here");
      continue;
    }
    EXPECT_EQ(ok, *c.ok.Here());
    if (!ok) {
      EXPECT_EQ(s.baudRate, 4800u);  // untouched on failure
      EXPECT_NE(pf::LastError().kind, ErrorKind::None);
      continue;
    }
    EXPECT_EQ(s.baudRate, c.baud);
    EXPECT_EQ(s.byteSize, c.data);
    EXPECT_EQ(s.parity, c.parity);
    EXPECT_EQ(s.stopBits, c.stop);
  }
}

}  // namespace
}  // namespace qir::test
