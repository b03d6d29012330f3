/*
 * Compares the caller numbers the box reported with those decoded from the signal, and writes the
 * result as CSV. Notes are parsed into reports placed on their line's sample count, while decoded
 * events are gathered into bursts on the same scale. MatchReports pairs the two, each burst going
 * to at most one report, and turns what disagrees or stays unpaired into findings. Findings refer
 * to reports and bursts by index, so those vectors must keep their order once matched.
 */
#include "Findings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace qir {

std::optional<TCallerReport> ParseCallerReport(const std::string& note) {
  // Five characters is the shortest report, "L1C0@"; the size test also guards the fixed indices
  // after it.
  if (note.size() < 5 || note[0] != 'L' || note[2] != 'C' || note.back() != '@')
    return std::nullopt;
  if (note[1] < '1' || note[1] > '8') return std::nullopt;
  // Drops the three leading characters and the final "@": "L3C5550123@" has 11, so 7 are taken
  // from index 3, giving "5550123".
  const std::string number = note.substr(3, note.size() - 4);
  if (number.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  TCallerReport r;
  r.line = static_cast<unsigned>(note[1] - '1');
  r.number = number;
  r.text = note;
  return r;
}

std::vector<TCallerReport> CallerReports(const std::vector<TBoxNote>& notes,
                                         const TDebugFileHeader& header) {
  const bool interleaved = (header.optionFlags & kOptionInterleave) && header.lineCount > 1;
  std::vector<TCallerReport> reports;
  for (const TBoxNote& note : notes) {
    auto r = ParseCallerReport(note.text);
    if (!r) continue;
    // A file of one line has the samples of that line alone to check against.
    if (interleaved ? r->line >= header.lineCount : r->line != header.line) continue;
    r->sample = LineSampleAtWord(note.endWord, header, r->line);
    reports.push_back(std::move(*r));
  }
  return reports;
}

const char* FindingKindName(TFindingKind kind) {
  switch (kind) {
    case TFindingKind::NumberDiffers: return "number differs";
    case TFindingKind::ReportWithoutBurst: return "report without burst";
    case TFindingKind::BurstWithoutReport: return "burst without report";
    case TFindingKind::DigitsWithoutReport: return "digits without report";
    case TFindingKind::ChecksumFails: return "checksum fails";
  }
  return "";
}

// Lines are shown 1-based as in the box's text. An empty heard string gets its own wording, since
// a burst may carry no number.
std::string TFinding::Text() const {
  std::string at = "L";  // appended, not "L" + ...: GCC 12 warns of a false overlap at -O3
  at += std::to_string(line + 1);
  at += ": ";
  switch (kind) {
    case TFindingKind::NumberDiffers:
      return at + "the box reported " + reported + ", the signal carries " +
             (heard.empty() ? std::string("no number") : heard);
    case TFindingKind::ReportWithoutBurst:
      return at + "the box reported " + reported + " with no signal before it";
    case TFindingKind::BurstWithoutReport:
      return at + "caller ID " + (heard.empty() ? std::string("without a number") : heard) +
             " not reported by the box";
    case TFindingKind::DigitsWithoutReport:
      return at + "DTMF digits " + heard + " not reported by the box";
    case TFindingKind::ChecksumFails:
      return at + "caller ID message whose checksum fails" +
             (heard.empty() ? std::string() : " (number as received " + heard + ")");
  }
  return at;
}

namespace {

// DTMF caller ID's marks (ETSI ES 200 778-1 Annex B): "A" (or "D" before
// an absence code) starts the number, "C" ends it; some exchanges end it
// with "#".
std::string DtmfNumber(const std::string& digits) {
  // Each test needs a character left between the two ends, so a lone "A" gives an empty string
  // rather than a negative length. "A5550123C" gives "5550123".
  size_t from = 0, to = digits.size();
  if (to > from && (digits[from] == 'A' || digits[from] == 'D')) ++from;
  if (to > from && (digits[to - 1] == 'C' || digits[to - 1] == '#')) --to;
  return digits.substr(from, to - from);
}

std::vector<TSignalBurst> Bursts(const std::vector<TLineEvent>& events, uint64_t digitGap) {
  // Sorts indices, not the events, because each burst records positions in the caller's vector.
  // Sorting by line first brings a line's digits together even when the events of several lines
  // arrive mixed.
  std::vector<size_t> order(events.size());
  for (size_t k = 0; k < order.size(); ++k) order[k] = k;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    const TLineEvent &x = events[a], &y = events[b];
    return x.line != y.line ? x.line < y.line : x.first < y.first;
  });
  std::vector<TSignalBurst> bursts;
  // Kept as an index, since adding a burst may reallocate the vector and leave a reference
  // dangling.
  std::optional<size_t> digits;  // the string being gathered
  // A burst that starts with event k.
  const auto start = [&](size_t k) -> TSignalBurst& {
    const TLineEvent& e = events[k];
    TSignalBurst& b = bursts.emplace_back();
    b.kind = e.kind;
    b.line = e.line;
    b.first = e.first;
    b.last = e.last;
    b.events = {k};
    return b;
  };
  for (size_t k : order) {
    const TLineEvent& e = events[k];
    if (e.kind == TLineEventKind::FskMessage) {
      TSignalBurst& b = start(k);
      b.number = e.text;
      b.checksumOk = e.checksumOk;
      // A message ends the digit string before it, so digits on either side of it are never
      // joined.
      digits.reset();
      continue;
    }
    // The gap runs from the end of the last digit to the start of the next, and a gap equal to the
    // limit still joins. At 8000 samples per second, 1500 ms is 12000 samples.
    if (digits && bursts[*digits].line == e.line && e.first <= bursts[*digits].last + digitGap) {
      TSignalBurst& d = bursts[*digits];
      d.last = std::max(d.last, e.last);
      d.digits += e.text;
      d.events.push_back(k);
      continue;
    }
    start(k).digits = e.text;
    digits = bursts.size() - 1;
  }
  // Marks are stripped only once the string is complete, as its last character is not known
  // before.
  for (TSignalBurst& b : bursts)
    if (b.kind == TLineEventKind::DtmfDigit) b.number = DtmfNumber(b.digits);
  return bursts;
}

}  // namespace

TFindings MatchReports(const std::vector<TLineEvent>& events,
                       const std::vector<TCallerReport>& reports, uint32_t sampleRate,
                       const TMatchRules& rules) {
  const auto samples = [&](double ms) {
    return static_cast<uint64_t>(std::llround(ms * sampleRate / 1000.0));
  };
  TFindings f;
  f.reports = reports;
  f.bursts = Bursts(events, samples(rules.digitGapMs));
  // Set once a report claims a burst, so that two reports cannot share it; whatever stays false is
  // later reported as unannounced.
  std::vector<bool> taken(f.bursts.size(), false);
  std::vector<size_t> order(f.reports.size());
  for (size_t k = 0; k < order.size(); ++k) order[k] = k;
  // Reports choose in order of time, so an earlier one claims its burst before a later one can.
  // The matches are still stored by report index, which keeps them in the order given.
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return f.reports[a].sample < f.reports[b].sample; });
  f.matches.resize(f.reports.size());
  const uint64_t early = samples(rules.reportEarlyMs), within = samples(rules.reportWithinMs);
  for (size_t r : order) {
    const TCallerReport& report = f.reports[r];
    f.matches[r].report = r;
    // The latest free burst before the report on its line, one that carries
    // the reported number first.
    std::optional<size_t> best;
    bool bestSame = false;
    for (size_t b = 0; b < f.bursts.size(); ++b) {
      const TSignalBurst& burst = f.bursts[b];
      if (taken[b] || burst.line != report.line) continue;
      // Both limits are written as sums because the unsigned differences would wrap when the burst
      // ends after the report. With the default rules at 8000 samples per second, a burst ending
      // at 20000 can match reports from 19200 to 44000.
      if (burst.last > report.sample + early) continue;
      if (report.sample > burst.last + within) continue;
      const bool same = burst.number == report.number;
      // An equal number outranks a later end, and the end decides only between bursts that are
      // alike in this. For a report of 5550124 at 21000, a burst with that number ending at 10000
      // beats one with 5550123 ending at 20000.
      if (!best || (same && !bestSame) || (same == bestSame && burst.last > f.bursts[*best].last)) {
        best = b;
        bestSame = same;
      }
    }
    f.matches[r].burst = best;
    if (best) taken[*best] = true;
  }
  for (const TReportMatch& m : f.matches) {
    const TCallerReport& report = f.reports[m.report];
    TFinding x;
    x.line = report.line;
    x.reported = report.number;
    x.report = m.report;
    if (!m.burst) {
      x.kind = TFindingKind::ReportWithoutBurst;
      x.first = x.last = report.sample;
      f.findings.push_back(x);
      continue;
    }
    const TSignalBurst& burst = f.bursts[*m.burst];
    // A pair that agrees yields no finding here, though its burst can still fail the checksum test
    // below.
    if (burst.number == report.number) continue;
    x.kind = TFindingKind::NumberDiffers;
    x.burst = m.burst;
    x.first = burst.first;
    x.last = burst.last;
    x.heard = burst.number;  // the number against the number, marks left out
    f.findings.push_back(x);
  }
  for (size_t b = 0; b < f.bursts.size(); ++b) {
    const TSignalBurst& burst = f.bursts[b];
    TFinding x;
    x.line = burst.line;
    x.burst = b;
    x.first = burst.first;
    x.last = burst.last;
    // The digits as heard, marks included, unlike the bare number used when a report differs.
    x.heard = burst.kind == TLineEventKind::DtmfDigit ? burst.digits : burst.number;
    // Tested before the match, so a message with a bad checksum is listed whether or not it was
    // reported, and never as an unreported burst. Digit strings keep the default true and go on to
    // the next test.
    if (!burst.checksumOk) {
      x.kind = TFindingKind::ChecksumFails;
      f.findings.push_back(x);
    } else if (!taken[b]) {
      x.kind = burst.kind == TLineEventKind::DtmfDigit ? TFindingKind::DigitsWithoutReport
                                                       : TFindingKind::BurstWithoutReport;
      f.findings.push_back(x);
    }
  }
  // Being stable, the sort keeps a report's finding ahead of the burst's own when both start at
  // the same sample.
  std::stable_sort(f.findings.begin(), f.findings.end(), [](const TFinding& a, const TFinding& b) {
    return a.line != b.line ? a.line < b.line : a.first < b.first;
  });
  return f;
}

// ---- CSV ---------------------------------------------------------------------

namespace {

// A field without special characters passes unchanged; a"b becomes "a""b", in quotes as a whole.
std::string Field(const std::string& s) {
  if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
  std::string q = "\"";
  for (char c : s) {
    if (c == '"') q += '"';
    q += c;
  }
  return q + '"';
}

std::string Number(double v, int decimals) {
  char b[48];
  std::snprintf(b, sizeof b, "%.*f", decimals, v);
  return b;
}

// Quoting happens here, so callers pass raw text; finding texts that contain a comma depend on it.
std::string Row(const std::vector<std::string>& fields) {
  std::string row;
  for (size_t k = 0; k < fields.size(); ++k) {
    if (k) row += ',';
    row += Field(fields[k]);
  }
  return row + "\n";
}

}  // namespace

// The 18 columns must stay in step with both Row calls in EventsCsv, which fill unused ones with
// empty strings.
std::string EventsCsvHeader() {
  return "record,line,kind,first_sample,last_sample,start_s,end_s,text,number,reported,name,"
         "date_time,modulation,checksum,low_hz,high_hz,low_db,high_db\n";
}

std::string EventsCsv(const std::vector<TLineEvent>& events, const TFindings& findings,
                      uint32_t sampleRate) {
  // A rate of zero would divide by zero; with 1 instead, the seconds columns simply repeat sample
  // counts.
  const double rate = sampleRate ? sampleRate : 1;
  const auto seconds = [&](uint64_t s) { return Number(static_cast<double>(s) / rate, 6); };
  std::string csv = EventsCsvHeader();
  for (const TLineEvent& e : events) {
    const bool fsk = e.kind == TLineEventKind::FskMessage;
    // The last sample is inclusive, so the end time is taken one sample later: samples 0 to 799 at
    // 8000 per second run from 0.000000 to 0.100000.
    csv +=
        Row({"event", std::to_string(e.line + 1), LineEventKindName(e.kind),
             std::to_string(e.first), std::to_string(e.last), seconds(e.first), seconds(e.last + 1),
             e.text, fsk ? e.text : "", "", e.name, e.dateTime,
             fsk ? FskModulationName(e.modulation) : "", fsk ? (e.checksumOk ? "ok" : "fails") : "",
             fsk ? "" : Number(e.lowHz, 0), fsk ? "" : Number(e.highHz, 0),
             fsk ? "" : Number(e.lowDb, 1), fsk ? "" : Number(e.highDb, 1)});
  }
  for (const TFinding& x : findings.findings) {
    csv +=
        Row({"finding", std::to_string(x.line + 1), FindingKindName(x.kind),
             std::to_string(x.first), std::to_string(x.last), seconds(x.first), seconds(x.last + 1),
             x.Text(), x.heard, x.reported, "", "", "", "", "", "", "", ""});
  }
  return csv;
}

}  // namespace qir
