// qirtool update's wait for the restarted box, on the virtual clock: against
// boxes scripted over time, and the identify probe against the simulated box.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <vector>

#include "BoxModel.h"
#include "FirmwareImage.h"
#include "RestartWait.h"
#include "SimChannel.h"
#include "UnitUFile.h"
#include "UnitUFileWriter.h"
#include "qir/test/RecordingHost.h"
#include "qir/test/VirtualClock.h"

namespace {

using qir::tool::TRestartEnd;
using When = std::function<bool(uint64_t)>;

struct ScriptCase {
  const char* name;
  When listed, answers;  // by milliseconds since the success
  TRestartEnd end;
  uint64_t notBefore, notAfter;  // when the wait may end
};

void PrintTo(const ScriptCase& c, std::ostream* os) { *os << c.name; }

// A box that is off the list from `from` to `until`.
When OffBetween(uint64_t from, uint64_t until) {
  return [=](uint64_t t) { return t < from || t >= until; };
}
When From(uint64_t t0) {
  return [=](uint64_t t) { return t >= t0; };
}
When Never() {
  return [](uint64_t) { return false; };
}

class RestartWait : public testing::TestWithParam<ScriptCase> {
 protected:
  qir::test::VirtualClock clock_;
  qir::test::ScopedClock scoped_{clock_};
};

TEST_P(RestartWait, EndsWhenTheBoxIsBack) {
  const ScriptCase& c = GetParam();
  const uint64_t start = clock_.Now();
  std::vector<uint64_t> asked;
  const auto since = [&] { return clock_.Now() - start; };
  const TRestartEnd end = qir::tool::AwaitRestart({[&] { return c.listed(since()); },
                                                   [&] {
                                                     asked.push_back(since());
                                                     return c.answers(since());
                                                   }});
  EXPECT_EQ(end, c.end);
  EXPECT_GE(since(), c.notBefore);
  EXPECT_LE(since(), c.notAfter);
  // Nothing is sent before a leaving box has had time to leave, nor to one
  // that has left.
  for (uint64_t t : asked) {
    EXPECT_GE(t, qir::tool::kRestartFirstAskMs);
    EXPECT_TRUE(c.listed(t)) << "asked at " << t;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, RestartWait,
    testing::Values(
        // The box answers as soon as it may be asked: no 2 s of waiting.
        ScriptCase{"NeverLeavesAndAnswers", From(0), From(0), TRestartEnd::Answered, 500, 550},
        ScriptCase{"NeverLeavesAndAnswersAfterItsRestart", From(0), From(1200),
                   TRestartEnd::Answered, 1200, 1300},
        ScriptCase{"LeavesAtOnce", OffBetween(0, 1000), From(1000), TRestartEnd::Back, 1000, 1050},
        // Still listed for a moment after the success, then off the bus.
        ScriptCase{"LeavesLate", OffBetween(300, 1300), From(1300), TRestartEnd::Back, 1300, 1350},
        // Asked while still in update mode (no answer), then it leaves.
        ScriptCase{"LeavesAfterBeingAsked", OffBetween(800, 1800), From(1800), TRestartEnd::Back,
                   1800, 1850},
        ScriptCase{"StaysListedAndSilent", From(0), Never(), TRestartEnd::Stayed, 2000, 2050},
        ScriptCase{"NeverComesBack", Never(), Never(), TRestartEnd::NotBack, 15000, 15050}),
    [](const testing::TestParamInfo<ScriptCase>& i) { return std::string(i.param.name); });

// A stop ends the wait for a box that is away, well before the limit; the
// ends that are not back each have a reason a person reads.
TEST_F(RestartWait, EndsWhenStoppedAndSaysWhyABoxIsNotBack) {
  const uint64_t start = clock_.Now();
  const auto since = [&] { return clock_.Now() - start; };
  const TRestartEnd end = qir::tool::AwaitRestart({[] { return false; }, [] { return false; }},
                                                  [&] { return since() >= 3000; });
  EXPECT_EQ(end, TRestartEnd::Stopped);
  EXPECT_LE(since(), 3050u);
  EXPECT_EQ(qir::tool::NotBackReason(std::string("not back")),
            "not back in the device list 15 s after the update");
  EXPECT_EQ(qir::tool::NotBackReason(std::string("stopped")),
            "the wait for its restart was stopped");
  EXPECT_FALSE(qir::tool::NotBackReason(std::string("stayed")).empty());
  EXPECT_EQ(qir::tool::NotBackReason(std::string("back")), "");
  EXPECT_EQ(qir::tool::NotBackReason(std::string("answered")), "");
  EXPECT_EQ(qir::tool::NotBackReason(std::string("")), "");
}

struct IdentifyCase {
  const char* name;
  const char* entry;
  int protocol;
  bool modeRequest;  // the box was sent off the bus first
  bool answers;
};

void PrintTo(const IdentifyCase& c, std::ostream* os) { *os << c.name; }

class Identify : public testing::TestWithParam<IdentifyCase> {
 protected:
  qir::test::VirtualClock clock_;
  qir::test::ScopedClock scoped_{clock_};
};

TEST_P(Identify, AsksAtTheFastThenTheSlowSpeed) {
  const IdentifyCase& c = GetParam();
  qir::sim::BoxConfig config;
  config.protocol = c.protocol;
  qir::sim::BoxModel box(config);
  if (c.modeRequest) {
    box.LineOpened(qir::sim::kUpdateModeRate, qir::sim::SimNow());
    box.LineClosed(qir::sim::SimNow());
  }
  EXPECT_EQ(qir::tool::AnswersIdentify(c.entry, qir::sim::SimChannelFactory(box)), c.answers);
  EXPECT_EQ(box.Status(qir::sim::SimNow()).payloads, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, Identify,
    testing::Values(IdentifyCase{"SerialProtocol2", "A1B2C3 [COM7]", 2, false, true},
                    IdentifyCase{"SerialProtocol1", "A1B2C3 [COM7]", 1, false, true},
                    IdentifyCase{"UsbProtocol3", "A1B2C3", 3, false, true},
                    IdentifyCase{"OffTheBus", "A1B2C3 [COM7]", 2, true, false}),
    [](const testing::TestParamInfo<IdentifyCase>& i) { return std::string(i.param.name); });

// The whole update on the simulated box, then the wait, with the probes on
// that box: a box that stays on the bus is taken as back once it answers, one
// that drops off only once it is back.
TEST(RestartWaitAfterUpdate, FollowsTheSimulatedBox) {
  struct Case {
    uint32_t dropMs;
    TRestartEnd end;
    uint64_t notBefore, notAfter;
  };
  for (const Case& c :
       {Case{0, TRestartEnd::Answered, 500, 600}, Case{300, TRestartEnd::Back, 300, 400},
        Case{3000, TRestartEnd::Back, 3000, 3100}}) {
    SCOPED_TRACE(c.dropMs);
    qir::test::VirtualClock clock;
    qir::test::ScopedClock scoped(clock);
    qir::sim::BoxConfig config;
    config.dropMs = c.dropMs;
    qir::sim::BoxModel box(config);
    qir::TUFile file;
    ASSERT_TRUE(file.LoadFromBytes(
        qir::MakeUpdateFile("QIR-4L 1.21", qir::sim::MakeFirmwareImage("QIR-4L 1.21", 2400), 240)));
    qir::test::RecordingHost host;
    const auto factory = qir::sim::SimChannelFactory(box);
    ASSERT_EQ(qir::UpdateDevice(host, file, "A1B2C3 [COM7]", factory), "OK");
    const size_t payloads = box.Status(qir::sim::SimNow()).payloads;
    const uint64_t start = clock.Now();
    const TRestartEnd end = qir::tool::AwaitRestart(
        {[&] { return box.Present(qir::sim::SimNow()); },
         [&] { return qir::tool::AnswersIdentify("A1B2C3 [COM7]", factory); }});
    EXPECT_EQ(end, c.end);
    EXPECT_GE(clock.Now() - start, c.notBefore);
    EXPECT_LE(clock.Now() - start, c.notAfter);
    EXPECT_EQ(box.Status(qir::sim::SimNow()).mode, qir::sim::BoxMode::Normal);
    EXPECT_EQ(box.Version(), "QIR-4L 1.21");
    // Nothing of the wait reached the box as a record.
    EXPECT_EQ(box.Status(qir::sim::SimNow()).payloads, payloads);
  }
}

}  // namespace
