// The box's caller reports checked against what our receivers heard on the
// same line: each report ("L3C1234567890@", the box's text) matched to the
// signal burst it came from, and every disagreement between them as a
// finding the viewer lists and qirtool decode writes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "LineDecoders.h"

namespace qir {

// A caller report of the box: the 0-based line ("L3C…" is line 2), the
// number's digits, and the line's sample its text ends at.
struct TCallerReport {
  unsigned line = 0;
  uint64_t sample = 0;
  std::string number;
  std::string text;  // the note as the box wrote it
};

// The report a box note holds: "L", a line digit 1 to 8, "C", one or more
// digits, "@", the whole note; nothing for any other note.
std::optional<TCallerReport> ParseCallerReport(const std::string& note);
// Every caller report of the notes, placed on its line's samples.
std::vector<TCallerReport> CallerReports(const std::vector<TBoxNote>& notes,
                                         const TDebugFileHeader& header);

// What a caller hears as one signal: an FSK message, or a DTMF digit
// string (digits less than `digitGapMs` apart).
struct TSignalBurst {
  TLineEventKind kind = TLineEventKind::FskMessage;
  unsigned line = 0;
  uint64_t first = 0, last = 0;  // line samples, as the events'
  // The calling number it carries: an FSK message's number; a digit
  // string's digits without the start and end marks of DTMF caller ID
  // (ETSI ES 200 778-1 Annex B: "A" or "D" before, "C" or "#" after).
  std::string number;
  std::string digits;          // DTMF: the string as heard
  bool checksumOk = true;      // FSK
  std::vector<size_t> events;  // indices into the events given
};

struct TMatchRules {
  // Digits further apart than this start another string.
  double digitGapMs = 1500;
  // A report comes after its burst's end, within this time (the box
  // reports once it has decoded the message; the file's text trails the
  // samples by a reply or so).
  double reportWithinMs = 3000;
  // And may stand this much before the burst's end (the text and the
  // samples of a reply are interleaved over its length).
  double reportEarlyMs = 100;
};

enum class TFindingKind {
  NumberDiffers,        // a report whose number differs from its burst's
  ReportWithoutBurst,   // a report with no burst before it on its line
  BurstWithoutReport,   // an FSK message (sound checksum) the box did not report
  DigitsWithoutReport,  // a DTMF digit string the box did not report
  ChecksumFails,        // a message whose checksum fails
};

// "number differs", "report without burst", "burst without report",
// "digits without report", "checksum fails".
const char* FindingKindName(TFindingKind kind);

struct TFinding {
  TFindingKind kind = TFindingKind::NumberDiffers;
  unsigned line = 0;
  // Where to go: the burst's samples, or the report's sample for a report
  // without a burst (first == last).
  uint64_t first = 0, last = 0;
  std::string reported;          // the report's number, when there is a report
  std::string heard;             // the burst's number or digits, when there is a burst
  std::optional<size_t> report;  // index into TFindings::reports
  std::optional<size_t> burst;   // index into TFindings::bursts
  // One line for the list: "L3: the box reported 5550124, the signal
  // carries 5550123".
  std::string Text() const;
};

// A report and the burst it came from.
struct TReportMatch {
  size_t report = 0;
  std::optional<size_t> burst;
};

struct TFindings {
  std::vector<TCallerReport> reports;
  std::vector<TSignalBurst> bursts;
  std::vector<TReportMatch> matches;  // one per report, in the reports' order
  std::vector<TFinding> findings;     // by line, then time
};

// The events (as TDebugDecoder gives them) made into bursts, each report
// matched on its line to the latest burst before it not yet matched, within
// the rules' times, and the disagreements found. `sampleRate` turns the
// rules' times into samples.
TFindings MatchReports(const std::vector<TLineEvent>& events,
                       const std::vector<TCallerReport>& reports, uint32_t sampleRate,
                       const TMatchRules& rules = {});

// ---- CSV ---------------------------------------------------------------------
//
// The decoded events and the findings as one CSV table (qirtool decode
// --events, the viewer's export), a row per event then a row per finding:
//   record       "event" or "finding"
//   line         1-based, as the box's "L3"
//   kind         event: "DTMF" or "FSK"; finding: FindingKindName
//   first_sample, last_sample   on the line, as TLineEvent's
//   start_s, end_s              the same in seconds at the rate given
//   text         event: the key or the number; finding: TFinding::Text()
//   number       FSK: the calling number; finding: the number heard
//   reported     finding: the report's number
//   name, date_time, modulation FSK message fields ("Bell 202", "V.23")
//   checksum     FSK: "ok" or "fails"
//   low_hz, high_hz, low_db, high_db   DTMF: the pair and its levels
// Fields with a comma, quote or line break are quoted, quotes doubled.
std::string EventsCsvHeader();
std::string EventsCsv(const std::vector<TLineEvent>& events, const TFindings& findings,
                      uint32_t sampleRate);

}  // namespace qir
