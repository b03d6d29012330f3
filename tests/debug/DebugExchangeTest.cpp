// The access value, the handshake and data request messages, and the
// handshake against the simulated box.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>

#include "BoxModel.h"
#include "QirSettings.h"
#include "SimChannel.h"
#include "UnitDebugLogic.h"
#include "qir/test/VirtualClock.h"

namespace {

using namespace qir;

class CountingHost : public TDebugHost {
 public:
  void ProcessMessages() override { ++pumps; }
  int pumps = 0;
};

// Other constants than the shared ones, so the rule is checked by hand.
class ScopedSettings {
 public:
  explicit ScopedSettings(const SharedSettings& s) : saved_(Settings()) { OverrideSettings(s); }
  ~ScopedSettings() { OverrideSettings(saved_); }

 private:
  SharedSettings saved_;
};

TEST(DebugAccessValue, WeightedSumThatWraps) {
  SharedSettings s = DefaultSettings();
  s.debugSeed = 1;
  s.debugFirstWeight = 2;
  s.debugFactor = 3;
  ScopedSettings use(s);
  EXPECT_EQ(DebugAccessValue(""), 1u);
  EXPECT_EQ(DebugAccessValue("AB"), 1u + 65 * 2 + 66 * 6);
  s.debugSeed = 0xFFFFFFFFu;
  s.debugFirstWeight = 0x80000000u;
  s.debugFactor = 2;
  OverrideSettings(s);
  // 0xFFFFFFFF + 1 * 0x80000000 + 1 * 0 wraps to 0x7FFFFFFF.
  EXPECT_EQ(DebugAccessValue(std::string("\x01\x01", 2)), 0x7FFFFFFFu);
}

TEST(DebugMessages, LittleEndianLayouts) {
  EXPECT_EQ(HandshakeRequest(0x0A0B0C0Du),
            (std::array<uint8_t, 6>{0x34, 0x12, 0x0D, 0x0C, 0x0B, 0x0A}));
  EXPECT_EQ(DataRequest(0x01020304u, 3), (std::array<uint8_t, 7>{0x78, 0x56, 4, 3, 2, 1, 3}));
  EXPECT_EQ(DebugFileHeader(std::string("AB\0", 3), 0x0504, 4, 2),
            (std::vector<uint8_t>{'A', 'B', 0, 4, 5, 4, 2}));
}

struct ReplyCase {
  const char* name;
  std::vector<uint8_t> bytes;
  bool valid;
  uint16_t flags;
};

class HandshakeReplies : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(HandshakeReplies, ValidityAndOptionFlags) {
  const ReplyCase& c = GetParam();
  auto r = ParseHandshakeReply(c.bytes.data(), static_cast<int32_t>(c.bytes.size()));
  ASSERT_EQ(r.has_value(), c.valid);
  if (!r) return;
  EXPECT_EQ(r->streamId, 0x44332211u);
  EXPECT_EQ(r->lineCount, c.bytes[6]);
  EXPECT_EQ(r->optionFlags, c.flags);
}

std::vector<uint8_t> Reply(uint8_t lines, uint8_t option, uint8_t interleave, size_t size = 11,
                           uint16_t tag = 0x4321) {
  const uint8_t head[] = {static_cast<uint8_t>(tag),
                          static_cast<uint8_t>(tag >> 8),
                          0x11,
                          0x22,
                          0x33,
                          0x44,
                          lines,
                          0xEE,
                          0xEE,
                          option,
                          interleave};
  std::vector<uint8_t> r(std::max(size, sizeof head), 0x99);
  std::copy(std::begin(head), std::end(head), r.begin());
  r.resize(size);
  return r;
}

INSTANTIATE_TEST_SUITE_P(
    Table, HandshakeReplies,
    ::testing::Values(ReplyCase{"TenBytes", Reply(4, 1, 1, 10), false, 0},
                      ReplyCase{"NoLines", Reply(0, 1, 1), false, 0},
                      ReplyCase{"WrongTag", Reply(4, 1, 1, 11, 0x1234), false, 0},
                      ReplyCase{"NoOptions", Reply(4, 0, 0), true, 0},
                      ReplyCase{"OptionByte", Reply(1, 0x80, 0), true, 0x0001},
                      ReplyCase{"Interleave", Reply(8, 0, 2), true, 0x0004},
                      ReplyCase{"BothAndTrailingBytes", Reply(255, 1, 1, 64), true, 0x0005}),
    [](const auto& info) { return std::string(info.param.name); });

struct BoxCase {
  const char* name;
  std::string instance;  // the box's own name
  int lineCount;         // what it reports; -1 its lines
  bool answered;
};

class HandshakeWithBox : public ::testing::TestWithParam<BoxCase> {};

TEST_P(HandshakeWithBox, OnlyTheBoxsOwnNameIsAnswered) {
  const BoxCase& c = GetParam();
  test::VirtualClock clock;
  test::ScopedClock useClock(clock);
  qir::sim::BoxConfig config;
  config.instanceId = c.instance;
  config.debug.lineCount = c.lineCount;
  config.debug.streamId = 0xCAFE0001u;
  config.debug.interleave = 1;
  qir::sim::BoxModel box(config);
  auto log = std::make_shared<qir::sim::SimCallLog>();
  qir::sim::SimChannel channel(box, qir::sim::SimFlavour::Usb, log);
  ASSERT_TRUE(channel.Open(c.instance, kDebugRate, kDebugTimeoutUsb));
  CountingHost host;
  const uint64_t before = clock.Now();
  auto reply = DebugHandshake(channel, "A1B2C3", host);
  ASSERT_EQ(reply.has_value(), c.answered);
  EXPECT_EQ(host.pumps, 1);
  EXPECT_GE(clock.Now() - before, kHandshakeWait);
  const auto calls = log->Calls();
  ASSERT_GE(calls.size(), 4u);
  EXPECT_EQ(calls[1].kind, qir::sim::SimCall::Kind::Purge);
  EXPECT_EQ(calls[2].kind, qir::sim::SimCall::Kind::Write);
  EXPECT_EQ(calls[2].data.size(), 6u);
  EXPECT_EQ(calls[3].kind, qir::sim::SimCall::Kind::Read);
  EXPECT_EQ(calls[3].size, 64);
  if (!reply) return;
  EXPECT_EQ(reply->streamId, 0xCAFE0001u);
  EXPECT_EQ(reply->lineCount, 4);
  EXPECT_EQ(reply->optionFlags, kOptionBit0 | kOptionInterleave);
}

INSTANTIATE_TEST_SUITE_P(Table, HandshakeWithBox,
                         ::testing::Values(BoxCase{"OwnName", "A1B2C3", -1, true},
                                           BoxCase{"AnotherBoxsName", "A1B2C4", -1, false},
                                           BoxCase{"NoLines", "A1B2C3", 0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// Sound played to the box shows in its lines' samples, so a test burst can
// be seen in the trace.
TEST(DebugBoxSamples, PlayedSoundRidesOnTheLineNoise) {
  qir::test::VirtualClock clock;
  qir::test::ScopedClock useClock(clock);
  qir::sim::BoxConfig config;
  config.debug.burst = true;
  qir::sim::BoxModel box(config);
  qir::sim::SimChannel channel(box, qir::sim::SimFlavour::Usb);
  ASSERT_TRUE(channel.Open("A1B2C3", qir::kDebugRate, qir::kDebugTimeoutUsb));
  CountingHost host;
  auto reply = qir::DebugHandshake(channel, "A1B2C3", host);
  ASSERT_TRUE(reply);
  // 0.1 s of a 1200 Hz tone at 48 kHz, then nothing.
  std::vector<int16_t> tone(4800);
  for (size_t i = 0; i < tone.size(); ++i)
    tone[i] = static_cast<int16_t>(16000 * std::sin(2 * M_PI * 1200 * i / 48000.0));
  box.Hear(tone.data(), tone.size(), 48000, qir::sim::SimNow());
  const auto request = qir::DataRequest(reply->streamId, 0);
  ASSERT_EQ(channel.Write(request.data(), 7), 7);
  uint8_t data[qir::kCaptureReadSize];
  const int32_t n = channel.Read(data, sizeof data);
  ASSERT_EQ(n, 4096);
  int during = 0, after = 0;
  for (size_t i = 0; i < 2048; ++i) {
    const int s = std::abs(qir::SignedSample(qir::WordAt(data, i)));
    if (i < 790) during = std::max(during, s);
    if (i >= 810) after = std::max(after, s);
  }
  EXPECT_GT(during, 900);
  EXPECT_LT(after, 200);
}

}  // namespace

namespace {

// The box's replies hold whole groups, and interleaved whole rounds through
// its lines, however long it was since the last request and whatever its
// sample rate: the file's readers rely on it.
TEST(DebugBoxSamples, RepliesHoldWholeRounds) {
  for (int lines : {1, 3, 7}) {
    for (uint8_t interleave : {0, 1}) {
      for (uint32_t rate : {8000u, 8001u}) {
        for (bool burst : {false, true}) {
          SCOPED_TRACE(testing::Message() << lines << " lines, interleave " << int{interleave}
                                          << ", rate " << rate << (burst ? ", burst" : ""));
          qir::sim::DebugConfig config;
          config.interleave = interleave;
          config.sampleRate = rate;
          config.burst = burst;
          qir::sim::BoxDebug box(config, "A1B2C3", lines);
          box.Start(0);
          const auto hs = qir::HandshakeRequest(qir::DebugAccessValue("A1B2C3"));
          ASSERT_FALSE(box.Receive(hs.data(), hs.size(), 0).empty());
          const auto request = qir::DataRequest(config.streamId, 0);
          const size_t round = 8 * static_cast<size_t>(interleave ? lines : 1);
          uint64_t now = 0;
          size_t sent = 0;
          for (uint64_t step : {1, 3, 7, 50, 2, 1000, 11, 5}) {
            now += step;
            const size_t n = box.Receive(request.data(), request.size(), now).size();
            EXPECT_EQ(n % round, 0u) << "after " << step << " ms";
            EXPECT_LE(n, 4096u);
            sent += n;
          }
          EXPECT_GT(sent, 4096u);
        }
      }
    }
  }
}

}  // namespace
