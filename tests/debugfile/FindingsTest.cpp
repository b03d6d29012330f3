// The box's caller reports against the bursts heard on their lines.
#include <gtest/gtest.h>

#include "Findings.h"

namespace {

using namespace qir;

// Samples per second: the builders turn seconds into sample numbers with it, and the matcher and
// the CSV get the same rate, so 1 s is sample 8000 in the expected values.
constexpr uint32_t kRate = 8000;

// Lines count from 0 here, while report and finding texts count from 1. `last` belongs to the
// burst: 16000 to 20000 ends at 20001 / 8000 = 2.500125 s in the CSV.
TLineEvent Fsk(unsigned line, double s, const std::string& number, bool ok = true) {
  TLineEvent e;
  e.kind = TLineEventKind::FskMessage;
  e.line = line;
  e.first = static_cast<uint64_t>(s * kRate);
  e.last = e.first + kRate / 2;
  e.text = number;
  e.checksumOk = ok;
  return e;
}

// One event per key, as a string of digits has to be put together by the matcher. Keys start 800
// samples apart and end 400 after their start, which leaves a short pause between them.
std::vector<TLineEvent> Dtmf(unsigned line, double s, const std::string& keys) {
  std::vector<TLineEvent> v;
  for (char k : keys) {
    TLineEvent e;
    e.line = line;
    e.first = static_cast<uint64_t>(s * kRate);
    e.last = e.first + 400;
    e.text = std::string(1, k);
    v.push_back(e);
    s += 0.1;
  }
  return v;
}

TCallerReport Report(unsigned line, double s, const std::string& number) {
  return {line, static_cast<uint64_t>(s * kRate), number, ""};
}

TEST(CallerReport, OnlyTheBoxsFormIsAReport) {
  EXPECT_EQ(ParseCallerReport("L3C1234567890@")->line, 2u);
  EXPECT_EQ(ParseCallerReport("L3C1234567890@")->number, "1234567890");
  for (const char* no : {"L9C12@", "L0C12@", "L3C@", "L3C12", "L3D12@", "L3C1x2@", "X3C12@"})
    EXPECT_FALSE(ParseCallerReport(no)) << no;
}

// With three lines interleaved, each group of four words belongs to one line in turn, so a word's
// place in the file gives a different sample count on each line.
TEST(CallerReport, StandsOnItsLinesSamples) {
  TDebugFileHeader h;
  h.lineCount = 3;
  h.optionFlags = kOptionInterleave;
  // Word 40 starts group 10: lines 0, 1, 2 have had groups 0..9 in turn.
  EXPECT_EQ(LineSampleAtWord(40, h, 0), 16u);
  EXPECT_EQ(LineSampleAtWord(40, h, 1), 12u);
  EXPECT_EQ(LineSampleAtWord(40, h, 2), 12u);
  const auto reports = CallerReports({{40, "L2C55@"}, {44, "status"}, {48, "L5C1@"}}, h);
  ASSERT_EQ(reports.size(), 1u);  // line 5 is none of the file's
  EXPECT_EQ(reports[0].line, 1u);
  EXPECT_EQ(reports[0].sample, 12u);
}

// The kinds are compared in order, and findings come by time: a report at 1 s precedes a burst at
// 5 s, but follows one at 1 s when it comes at 9 s. A failed checksum stands alone, without a
// second finding for the absent report.
TEST(MatchReports, FindsEachDisagreement) {
  struct TCase {
    const char* what;
    std::vector<TLineEvent> events;
    std::vector<TCallerReport> reports;
    std::vector<TFindingKind> found;
  } cases[] = {
      {"agreeing", {Fsk(0, 1, "555")}, {Report(0, 1.8, "555")}, {}},
      {"number differs",
       {Fsk(0, 1, "555")},
       {Report(0, 1.8, "556")},
       {TFindingKind::NumberDiffers}},
      {"report on another line",
       {Fsk(0, 1, "555")},
       {Report(1, 1.8, "555")},
       {TFindingKind::BurstWithoutReport, TFindingKind::ReportWithoutBurst}},
      {"report long after",
       {Fsk(0, 1, "555")},
       {Report(0, 9, "555")},
       {TFindingKind::BurstWithoutReport, TFindingKind::ReportWithoutBurst}},
      {"report before the burst",
       {Fsk(0, 5, "555")},
       {Report(0, 1, "555")},
       {TFindingKind::ReportWithoutBurst, TFindingKind::BurstWithoutReport}},
      {"checksum fails", {Fsk(0, 1, "555", false)}, {}, {TFindingKind::ChecksumFails}},
      {"DTMF agreeing", Dtmf(2, 1, "A555C"), {Report(2, 2, "555")}, {}},
      {"DTMF unreported", Dtmf(2, 1, "123"), {}, {TFindingKind::DigitsWithoutReport}},
      {"two strings",
       [] {
         // The second string starts 3.9 s after the last key of the first, so they stay two
         // strings; the report at 1.5 s settles "12" and leaves "34" unreported.
         auto a = Dtmf(0, 1, "12"), b = Dtmf(0, 5, "34");
         a.insert(a.end(), b.begin(), b.end());
         return a;
       }(),
       {Report(0, 1.5, "12")},
       {TFindingKind::DigitsWithoutReport}},
      {"two calls, two reports",
       {Fsk(0, 1, "111"), Fsk(0, 2, "222")},
       {Report(0, 1.7, "111"), Report(0, 2.7, "222")},
       {}},
  };
  for (const TCase& c : cases) {
    const TFindings f = MatchReports(c.events, c.reports, kRate);
    std::vector<TFindingKind> kinds;
    for (const TFinding& x : f.findings) kinds.push_back(x.kind);
    EXPECT_EQ(kinds, c.found) << c.what;
  }
}

// A differing number still pairs report and burst, so there is a match as well as a finding. The
// finding starts at the burst's sample 8000, not the report's 14400, and refers to both by index.
TEST(MatchReports, AFindingSaysWhatWasReportedAndHeard) {
  const TFindings f = MatchReports({Fsk(2, 1, "5550123")}, {Report(2, 1.8, "5550124")}, kRate);
  ASSERT_EQ(f.findings.size(), 1u);
  EXPECT_EQ(f.findings[0].Text(), "L3: the box reported 5550124, the signal carries 5550123");
  EXPECT_EQ(f.findings[0].first, 8000u);
  EXPECT_EQ(*f.findings[0].report, 0u);
  EXPECT_EQ(*f.findings[0].burst, 0u);
  ASSERT_EQ(f.matches.size(), 1u);
  EXPECT_EQ(*f.matches[0].burst, 0u);
}

// Whole rows are compared, so column order, decimals and quoting are all fixed here. A field
// holding a comma is quoted, and a finding takes its span from the signal, not from the report at
// 2.9 s.
TEST(EventsCsv, HasARowPerEventAndFinding) {
  auto events = Dtmf(0, 1, "1");
  TLineEvent m = Fsk(1, 2, "555");
  m.name = "DOE, JOHN";
  events.push_back(m);
  const TFindings f = MatchReports(events, {Report(1, 2.9, "556")}, kRate);
  const std::string csv = EventsCsv(events, f, kRate);
  EXPECT_EQ(csv,
            EventsCsvHeader() +
                "event,1,DTMF,8000,8400,1.000000,1.050125,1,,,,,,,0,0,0.0,0.0\n"
                "event,2,FSK,16000,20000,2.000000,2.500125,555,555,,\"DOE, JOHN\",,Bell "
                "202,ok,,,,\n"
                "finding,1,digits without report,8000,8400,1.000000,1.050125,L1: DTMF digits 1 "
                "not reported by the box,1,,,,,,,,,\n"
                "finding,2,number differs,16000,20000,2.000000,2.500125,\"L2: the box reported "
                "556, the signal carries 555\",555,556,,,,,,,,\n");
}

}  // namespace
