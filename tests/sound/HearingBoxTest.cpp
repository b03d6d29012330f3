// The box hears the computer's sound on every line and reports the
// numbers it decodes; deaf lines and a wrong model answer on demand.
#include <gtest/gtest.h>

#include <filesystem>

#include "BoxCommands.h"
#include "BoxEars.h"
#include "BoxModel.h"
#include "Dtmf.h"
#include "SimChannel.h"
#include "TestRecordings.h"
#include "WavWriter.h"
#include "qir/platform/Sound.h"
#include "qir/test/TempDir.h"
#include "qir/test/Wait.h"

namespace qir::test {
namespace {

using sim::BoxConfig;
using sim::BoxModel;
using sim::LineBit;

std::string Output(BoxModel& box, uint64_t now) {
  std::string out;
  uint8_t buf[256];
  while (size_t n = box.TakeOutput(buf, sizeof buf, now))
    out.append(reinterpret_cast<char*>(buf), n);
  return out;
}

// What an open box at its speed says after hearing `samples` in 20 ms blocks.
std::string Heard(BoxModel& box, const sim::Samples& samples, uint32_t rate = sim::kRecordingRate) {
  box.LineOpened(box::SpeedOfProtocol(box.Config().protocol), 0);
  size_t block = rate / 50;
  for (size_t at = 0; at < samples.size(); at += block)
    box.Hear(samples.data() + at, std::min(block, samples.size() - at), rate, 1);
  return Output(box, 1000);
}

std::string Reports(std::initializer_list<int> lines) {
  std::string out;
  for (int line : lines) out += box::CallerReport(line, box::kTestNumber) + "\r\n";
  return out;
}

TEST(HearingBox, EveryLineReportsEachRecording) {
  BoxConfig config;
  config.lines = 8;
  BoxModel box(config);
  EXPECT_EQ(Heard(box, sim::FskTestRecording()), Reports({1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(Heard(box, sim::DtmfTestRecording()), Reports({1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(HearingBox, DeafLinesStaySilentForTheirKindOnly) {
  BoxConfig config;
  config.deafFsk = LineBit(3);
  config.deafDtmf = LineBit(2) | LineBit(4);
  BoxModel box(config);
  EXPECT_EQ(Heard(box, sim::FskTestRecording()), Reports({1, 2, 4}));
  EXPECT_EQ(Heard(box, sim::DtmfTestRecording()), Reports({1, 3}));
}

TEST(HearingBox, NothingReportedWhileTheLineIsClosedOrAtAnotherSpeed) {
  BoxModel box(BoxConfig{});
  sim::Samples fsk = sim::FskTestRecording();
  box.Hear(fsk.data(), fsk.size(), sim::kRecordingRate, 0);
  EXPECT_EQ(Output(box, 1000), "");
  box.LineOpened(1200, 0);  // protocol 2 runs at 115200
  box.Hear(fsk.data(), fsk.size(), sim::kRecordingRate, 0);
  EXPECT_EQ(Output(box, 1000), "");
}

TEST(HearingBox, ASoundCutShortLeavesNoHalfNumber) {
  BoxModel box(BoxConfig{});
  sim::Samples dtmf = sim::DtmfTestRecording();
  box.LineOpened(115200, 0);
  box.Hear(dtmf.data(), dtmf.size() / 2, sim::kRecordingRate, 0);
  box.SoundStopped(0);
  sim::Samples endMark = sim::DtmfSignal("C", sim::kRecordingRate);
  box.Hear(endMark.data(), endMark.size(), sim::kRecordingRate, 0);
  EXPECT_EQ(Output(box, 1000), "");
}

// The report reaches the host over the in-process channel of either kind.
TEST(HearingBox, ReportReachesTheHostOverTheChannel) {
  for (sim::SimFlavour flavour : {sim::SimFlavour::Serial, sim::SimFlavour::Usb}) {
    BoxModel box(BoxConfig{});
    sim::SimChannel channel(box, flavour);
    ASSERT_TRUE(channel.Open(flavour == sim::SimFlavour::Serial ? "COM7" : "A1B2C3", 115200, 10));
    sim::Samples fsk = sim::FskTestRecording();
    box.Hear(fsk.data(), fsk.size(), sim::kRecordingRate, sim::SimNow());
    std::string got;
    uint8_t buf[512];
    WaitFor(
        [&] {
          while (int32_t n = channel.Read(buf, sizeof buf))
            got.append(reinterpret_cast<char*>(buf), n);
          return got.size() >= Reports({1, 2, 3, 4}).size();
        },
        2000);
    EXPECT_EQ(got, Reports({1, 2, 3, 4}));
  }
}

struct ModelCase {
  int lines;
  int modelLines;
  int expected;  // what the terminal reads from the answer
};

class ModelAnswer : public ::testing::TestWithParam<ModelCase> {};

TEST_P(ModelAnswer, GivesTheChosenDigit) {
  BoxConfig config;
  config.lines = GetParam().lines;
  config.modelLines = GetParam().modelLines;
  BoxModel box(config);
  box.LineOpened(115200, 0);
  box.Receive(reinterpret_cast<const uint8_t*>(box::kModelQuery), 4, 0);
  EXPECT_EQ(box::ModelLineCount(Output(box, 1000)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Faults, ModelAnswer,
                         ::testing::Values(ModelCase{4, -1, 4}, ModelCase{4, 8, 8},
                                           ModelCase{8, 2, 2}, ModelCase{4, 0, 0}));

// The player in this process, the box's ears in the prefix.
TEST(HearingBox, HearsThePlayerThroughItsEars) {
  TempPrefix prefix;
  std::string error;
  ASSERT_TRUE(sim::WriteTestRecordings(prefix.Path().string(), error)) << error;
  BoxModel box(BoxConfig{});
  sim::BoxEars ears(box, prefix.Path().string(), "A1B2C3");
  ASSERT_TRUE(ears.Start(error)) << error;
  box.LineOpened(115200, 0);
  std::string out;
  auto heard = [&](const std::string& report) {
    out += Output(box, ~uint64_t{0} >> 1);
    return out.find(report) != std::string::npos;
  };
  ASSERT_TRUE(platform::PlayWavFile(prefix / sim::kDtmfRecordingName));
  EXPECT_TRUE(WaitFor([&] { return heard(Reports({4})); }, 5000)) << out;
}

// A box detached just as one of the same name is attached must not take the
// new box's socket with it.
TEST(HearingBox, EarsLeaveALaterBoxOfTheSameNameListening) {
  TempPrefix prefix;
  std::string error;
  BoxModel oldBox(BoxConfig{}), newBox(BoxConfig{});
  sim::BoxEars oldEars(oldBox, prefix.Path().string(), "A1B2C3");
  sim::BoxEars newEars(newBox, prefix.Path().string(), "A1B2C3");
  ASSERT_TRUE(oldEars.Start(error)) << error;
  ASSERT_TRUE(newEars.Start(error)) << error;
  oldEars.Stop();
  EXPECT_TRUE(std::filesystem::exists(prefix.Path() / "audio" / "A1B2C3.sock"));
  newEars.Stop();
  EXPECT_FALSE(std::filesystem::exists(prefix.Path() / "audio" / "A1B2C3.sock"));
}

}  // namespace
}  // namespace qir::test
