// The line receivers against our recordings, weakened and noisy, and
// against signals that break one rule each.
#include <gtest/gtest.h>

#include "BoxCommands.h"
#include "CallerIdFsk.h"
#include "Dtmf.h"
#include "SoundTestSupport.h"
#include "TestRecordings.h"

namespace qir::test {
namespace {

using sim::Samples;
const std::vector<std::string> kTestNumberOnce = {box::kTestNumber};

struct Condition {
  const char* name;
  double levelDb;  // change of the recording's level
  double noiseDbfs;
};

// Noise figures are RMS relative to full scale; the FSK recording's RMS is
// about -20 dBFS, the DTMF recording's about -11 dBFS while a tone sounds.
// The receivers still take the number with noise some 7 dB (FSK) and 20 dB
// (DTMF) stronger than in these rows.
const Condition kConditions[] = {
    {"clean", 0, -300},
    {"noise", 0, -35},
    {"minus20dB", -20, -300},
    {"minus20dBWithNoise", -20, -55},
};

class RecordingUnder : public ::testing::TestWithParam<Condition> {};

TEST_P(RecordingUnder, FskGivesTheNumberOnce) {
  Samples s =
      WithNoise(sim::Scaled(sim::FskTestRecording(), GetParam().levelDb), GetParam().noiseDbfs);
  EXPECT_EQ(NumbersHeard(s, sim::kRecordingRate), kTestNumberOnce);
}

TEST_P(RecordingUnder, DtmfGivesTheNumberOnce) {
  Samples s =
      WithNoise(sim::Scaled(sim::DtmfTestRecording(), GetParam().levelDb), GetParam().noiseDbfs);
  EXPECT_EQ(NumbersHeard(s, sim::kRecordingRate), kTestNumberOnce);
}

INSTANTIATE_TEST_SUITE_P(Conditions, RecordingUnder, ::testing::ValuesIn(kConditions),
                         [](const auto& info) { return std::string(info.param.name); });

struct FskCase {
  const char* name;
  sim::FskModulation modulation;
  bool mdmf;
  uint32_t rate;
};

class FskForms : public ::testing::TestWithParam<FskCase> {};

TEST_P(FskForms, EveryModulationMessageAndRateDecodes) {
  const FskCase& c = GetParam();
  auto message = c.mdmf ? sim::MdmfMessage("0215550123") : sim::SdmfMessage("0215550123");
  Samples s;
  sim::AppendSilence(s, c.rate, 30);
  Samples signal = sim::FskSignal(message, c.modulation, c.rate);
  s.insert(s.end(), signal.begin(), signal.end());
  sim::AppendSilence(s, c.rate, 30);
  EXPECT_EQ(NumbersHeard(s, c.rate), std::vector<std::string>{"0215550123"});
}

INSTANTIATE_TEST_SUITE_P(
    Forms, FskForms,
    ::testing::Values(FskCase{"Bell202Sdmf8k", sim::FskModulation::Bell202, false, 8000},
                      FskCase{"Bell202Mdmf16k", sim::FskModulation::Bell202, true, 16000},
                      FskCase{"V23Sdmf16k", sim::FskModulation::V23, false, 16000},
                      FskCase{"V23Mdmf8k", sim::FskModulation::V23, true, 8000}),
    [](const auto& info) { return std::string(info.param.name); });

// One broken rule each; the signal is otherwise the recording's.
struct BrokenCase {
  const char* name;
  Samples (*make)();
};

Samples Fsk(const std::vector<uint8_t>& message, sim::FskTiming timing = {}) {
  Samples s;
  sim::AppendSilence(s, 8000, 30);
  Samples signal = sim::FskSignal(message, sim::FskModulation::Bell202, 8000, timing);
  s.insert(s.end(), signal.begin(), signal.end());
  sim::AppendSilence(s, 8000, 30);
  return s;
}

Samples Dtmf(const char* keys, sim::DtmfTiming timing = {}) {
  return sim::DtmfSignal(keys, 8000, timing);
}

const BrokenCase kBroken[] = {
    {"FskBadChecksum",
     [] {
       auto m = sim::MdmfMessage(box::kTestNumber);
       m.back() ^= 0x01;
       return Fsk(m);
     }},
    {"FskNoSeizure", [] { return Fsk(sim::MdmfMessage(box::kTestNumber), {.seizureBits = 0}); }},
    {"FskShortSeizure",
     [] { return Fsk(sim::MdmfMessage(box::kTestNumber), {.seizureBits = 60}); }},
    {"FskShortMark", [] { return Fsk(sim::MdmfMessage(box::kTestNumber), {.markBits = 30}); }},
    {"FskLengthLongerThanSent",
     [] {
       auto m = sim::SdmfMessage(box::kTestNumber);
       m[1] += 1;  // one character never comes
       return Fsk(m);
     }},
    {"FskUnknownType",
     [] {
       auto m = sim::SdmfMessage(box::kTestNumber);
       m[0] = 0x82;
       m.back() = sim::CallerIdChecksum(m.data(), m.size() - 1);
       return Fsk(m);
     }},
    {"FskPrivateNumber", [] { return Fsk(sim::SdmfMessage("P")); }},
    {"DtmfHighGroupTooLoud", [] { return Dtmf("1234567890C", {.lowDbm0 = -12, .highDbm0 = -6}); }},
    {"DtmfLowGroupTooLoud", [] { return Dtmf("1234567890C", {.lowDbm0 = -6, .highDbm0 = -16}); }},
    {"DtmfTonesTooShort", [] { return Dtmf("1234567890C", {.toneMs = 20}); }},
    {"DtmfFrequenciesTooFarOff", [] { return Dtmf("1234567890C", {.frequencyError = 0.05}); }},
    {"DtmfTooQuiet", [] { return Dtmf("1234567890C", {.lowDbm0 = -45, .highDbm0 = -43}); }},
    {"DtmfNoEndMark", [] { return Dtmf("1234567890"); }},
    {"DtmfEndMarkAlone", [] { return Dtmf("C"); }},
    {"DtmfOtherKeyBeforeEndMark", [] { return Dtmf("1234567890#C"); }},
};

class BrokenSignal : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenSignal, GivesNoNumber) {
  EXPECT_EQ(NumbersHeard(GetParam().make(), 8000), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Rules, BrokenSignal, ::testing::ValuesIn(kBroken),
                         [](const auto& info) { return std::string(info.param.name); });

// What the receivers still take: the edges of the rules.
const BrokenCase kWithin[] = {
    {"DtmfShortestTones", [] { return Dtmf("1234567890C", {.toneMs = 40, .pauseMs = 40}); }},
    {"DtmfHighGroup3dBAbove", [] { return Dtmf("1234567890C", {.lowDbm0 = -10, .highDbm0 = -7}); }},
    {"DtmfLowGroup7dBAbove", [] { return Dtmf("1234567890C", {.lowDbm0 = -6, .highDbm0 = -13}); }},
    {"DtmfFrequencies1Point8PercentHigh",
     [] { return Dtmf("1234567890C", {.frequencyError = 0.018}); }},
    {"DtmfFrequencies1Point8PercentLow",
     [] { return Dtmf("1234567890C", {.frequencyError = -0.018}); }},
    {"FskShortestMark", [] { return Fsk(sim::MdmfMessage(box::kTestNumber), {.markBits = 60}); }},
};

class WithinRules : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(WithinRules, GivesTheNumber) {
  EXPECT_EQ(NumbersHeard(GetParam().make(), 8000), kTestNumberOnce);
}

INSTANTIATE_TEST_SUITE_P(Rules, WithinRules, ::testing::ValuesIn(kWithin),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DtmfDecoder, RepeatedKeyNeedsItsPause) {
  // Q.24 bridges an interruption of 10 ms: one key. A 40 ms pause: two.
  Samples bridged = Dtmf("5", {.toneMs = 50, .pauseMs = 8});
  Samples again = Dtmf("5", {.toneMs = 50, .pauseMs = 0});
  bridged.insert(bridged.end(), again.begin(), again.end());
  sim::DtmfDecoder decoder(8000);
  std::string keys;
  decoder.Feed(bridged.data(), bridged.size(), keys);
  EXPECT_EQ(keys, "5");

  Samples parted = Dtmf("55", {.toneMs = 50, .pauseMs = 40});
  decoder.Reset();
  keys.clear();
  decoder.Feed(parted.data(), parted.size(), keys);
  EXPECT_EQ(keys, "55");
}

TEST(LineListener, DeafEarsHearNothingOfTheirKind) {
  Samples both = sim::FskTestRecording();
  Samples dtmf = sim::DtmfTestRecording();
  both.insert(both.end(), dtmf.begin(), dtmf.end());
  EXPECT_EQ(NumbersHeard(both, 8000, {.fsk = false, .dtmf = true}), kTestNumberOnce);
  EXPECT_EQ(NumbersHeard(both, 8000, {.fsk = true, .dtmf = false}), kTestNumberOnce);
  EXPECT_EQ(NumbersHeard(both, 8000, {.fsk = false, .dtmf = false}), std::vector<std::string>{});
  EXPECT_EQ(NumbersHeard(both, 8000).size(), 2u);
}

TEST(CallerIdMessage, ChecksumMakesTheSumZero) {
  auto m = sim::MdmfMessage(box::kTestNumber);
  unsigned sum = 0;
  for (uint8_t b : m) sum += b;
  EXPECT_EQ(sum % 256, 0u);
  EXPECT_EQ(m[0], sim::kMdmfType);
  EXPECT_EQ(m[1], m.size() - 3);
  EXPECT_EQ(sim::NumberOfMessage(m), box::kTestNumber);
}

}  // namespace
}  // namespace qir::test
