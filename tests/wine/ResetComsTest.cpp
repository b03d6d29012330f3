// The Reset COMs step on the system registry's "COM Name Arbiter" key.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Host.h"
#include "RegistryFixture.h"
#include "UnitMainLogic.h"
#include "qir/test/RecordingHost.h"

namespace {

constexpr char kArbiter[] = "SYSTEM\\CurrentControlSet\\Control\\COM Name Arbiter";

using Shown = std::vector<std::pair<qir::MsgKind, std::string>>;

// The messages a run showed, with their kinds.
Shown ShownBy(const qir::test::RecordingHost& host) {
  Shown shown;
  for (const auto& e : host.Of(qir::test::HostEvent::Kind::Message))
    shown.emplace_back(e.msg, e.text);
  return shown;
}

// Answers no, should the step ever ask.
struct Host : qir::test::RecordingHost {
  Host() { answer = false; }
};

class ResetComs : public ::testing::Test {
 protected:
  void SetUp() override {
    // A machine of its own keeps its reservations: only a scratch machine
    // (a fresh Wine prefix) is changed.
    if (qir::test::KeyExists(kArbiter))
      GTEST_SKIP() << "this machine has its own COM Name Arbiter key; not touching it";
  }
  void TearDown() override {
    if (!IsSkipped()) RegDeleteTreeA(HKEY_LOCAL_MACHINE, kArbiter);
  }
};

std::vector<uint8_t> Filled(size_t n, uint8_t v) { return std::vector<uint8_t>(n, v); }

}  // namespace

struct ComDbCase {
  const char* what;
  DWORD type;
  std::vector<uint8_t> stored;
  DWORD typeAfter;
  std::vector<uint8_t> after;
  Shown shown;
};

TEST_F(ResetComs, KeepsCom1To16AndClearsTheRest) {
  const Shown ok = {{qir::MsgKind::Plain, "OK!"}};
  const Shown refused = {{qir::MsgKind::Error, "Invalid data type for 'ComDB'"}};
  std::vector<uint8_t> cleared32 = Filled(32, 0);
  cleared32[0] = 0xA5;
  cleared32[1] = 0x5A;
  std::vector<uint8_t> stored32 = Filled(32, 0xFF);
  stored32[0] = 0xA5;
  stored32[1] = 0x5A;
  std::vector<uint8_t> cleared64 = Filled(64, 0);
  cleared64[0] = cleared64[1] = 0xFF;
  const std::vector<uint8_t> text = {'C', 'O', 'M', 0};

  const std::vector<ComDbCase> cases = {
      {"32 bytes", REG_BINARY, stored32, REG_BINARY, cleared32, ok},
      {"64 bytes", REG_BINARY, Filled(64, 0xFF), REG_BINARY, cleared64, ok},
      {"2 bytes", REG_BINARY, {0x12, 0x34}, REG_BINARY, {0x12, 0x34}, ok},
      {"1 byte", REG_BINARY, {0x77}, REG_BINARY, {0x77}, ok},
      {"another type", 0x1234, stored32, REG_BINARY, cleared32, ok},
      {"empty", REG_BINARY, {}, REG_BINARY, {}, {}},
      {"65 bytes", REG_BINARY, Filled(65, 0xFF), REG_BINARY, Filled(65, 0xFF), refused},
      {"text", REG_SZ, text, REG_SZ, text, refused},
      {"expandable text", REG_EXPAND_SZ, text, REG_EXPAND_SZ, text, refused},
      {"number", REG_DWORD, {1, 2, 3, 4}, REG_DWORD, {1, 2, 3, 4}, refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    qir::test::ScratchKey key(kArbiter);
    ASSERT_TRUE(key.ok());
    ASSERT_TRUE(key.Set("ComDB", c.type, c.stored));
    Host host;
    qir::ResetComReservations(host);
    EXPECT_EQ(ShownBy(host), c.shown);
    DWORD type = 0;
    std::vector<uint8_t> now;
    ASSERT_TRUE(key.Get("ComDB", type, now));
    EXPECT_EQ(type, c.typeAfter);
    EXPECT_EQ(now, c.after);
  }
}

TEST_F(ResetComs, MissingValueOrKeyShowsNothingAndCreatesNothing) {
  {
    qir::test::ScratchKey key(kArbiter);
    ASSERT_TRUE(key.ok());
    ASSERT_TRUE(key.SetText("Other", "x"));
    Host host;
    qir::ResetComReservations(host);
    EXPECT_TRUE(ShownBy(host).empty());
    DWORD type;
    std::vector<uint8_t> b;
    EXPECT_FALSE(key.Get("ComDB", type, b));
  }
  ASSERT_FALSE(qir::test::KeyExists(kArbiter));
  Host host;
  qir::ResetComReservations(host);
  EXPECT_TRUE(ShownBy(host).empty());
  EXPECT_FALSE(qir::test::KeyExists(kArbiter));
}
