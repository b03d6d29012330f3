// qirtool decode: a debug file's header, the box's text lines with the word
// offset at which each ended, per-line sample statistics and measurement
// averages; optionally every group as CSV, one line's samples as WAV, and
// the lines' DTMF and caller-ID events with the findings against the box's
// reports as CSV.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "Commands.h"
#include "ConsoleText.h"
#include "Export.h"
#include "Findings.h"
#include "LineDecoders.h"
#include "UnitDebugFile.h"
#include "UnitWorkPool.h"
#include "qir/platform/Console.h"
#include "qir/platform/File.h"

namespace {

const char kHelp[] =
    "Prints a debug file's header, the box's text lines with the word offset at\n"
    "which each ended, and each line's sample statistics and measurement average.\n"
    "With --events, our own DTMF and caller-ID (FSK) receivers run on every line at\n"
    "--rate, and OUT gets a CSV row per event heard and per finding (a report whose\n"
    "number differs from the signal's, a report with no burst, a burst or digit\n"
    "string with no report, a message whose checksum fails); the findings are\n"
    "also printed. Columns: record (event or finding), line (1-based), kind (DTMF,\n"
    "FSK, or the finding's kind), first_sample, last_sample (on the line), start_s,\n"
    "end_s, text (the key, the number, or the finding's text), number, reported,\n"
    "name, date_time, modulation, checksum (ok or fails), low_hz, high_hz, low_db,\n"
    "high_db (DTMF: the pair and its levels against full scale).\n";
constexpr unsigned kDefaultRate = 8000;

using namespace qir;
using namespace qir::tool;

// An export asked for on the command line: its format, file and line.
struct TExportArg {
  const TExportFormat* format;
  std::string path;
  long long line = 0;  // 1-based, for a format of one line
};

struct TDecodeArgs {
  std::string file;
  std::vector<TExportArg> exports;
  unsigned rate = kDefaultRate;
  std::string events;  // the events' CSV, when asked for
};

void PrintReport(const TDebugAnalysis& d) {
  const TDebugFileHeader& h = d.header;
  qir::platform::PrintOut(
      stdout, "Device: %s\nOption flags: 0x%04X%s\nLines: %u\nSelected line: %u\n",
      VisibleUtf8(h.deviceName).c_str(), h.optionFlags,
      (h.optionFlags & qir::kOptionInterleave) ? " (interleaved)" : "", h.lineCount, h.line + 1u);
  std::printf("Groups: %llu\n\nText lines (word offset after each):\n",
              static_cast<unsigned long long>(d.groups));
  for (const auto& l : d.lines)
    std::printf("%10llu  %s\n", static_cast<unsigned long long>(l.endWord),
                VisibleUtf8(l.text).c_str());
  std::printf("\nLine  samples      min    max      mean     rms  measurements  average\n");
  for (size_t i = 0; i < d.stats.size(); ++i) {
    const TLineStats& s = d.stats[i];
    if (!s.samples) continue;
    const double n = static_cast<double>(s.samples);
    std::printf("%4zu %8llu %8d %6d %9.2f %7.2f %13llu", i + 1,
                static_cast<unsigned long long>(s.samples), s.min, s.max, s.sum / n,
                std::sqrt(s.sumSquares / n), static_cast<unsigned long long>(s.measurements));
    if (const std::optional<uint64_t> average = s.MeasurementAverage())
      std::printf("  %llu\n", static_cast<unsigned long long>(*average));
    else std::printf("  -\n");
  }
}

// The exports' files are made only once the header shows that the file
// holds the lines they want, so a line it does not hold leaves no file.
class TDecodeVisitor : public TDebugFileVisitor {
 public:
  TDecodeVisitor(TDebugAnalysis& analysis, const TDecodeArgs& args)
      : analysis_(analysis), args_(args) {}

  void Header(const TDebugFileHeader& header) override {
    analysis_.Header(header);
    if (decoder) decoder->Header(header);
    for (const TExportArg& e : args_.exports) {
      if (e.format->oneLine && e.line > header.lineCount) {
        errors.push_back("The file has " + std::to_string(header.lineCount) + " lines; " +
                         OptionOf(*e.format) + " takes 1 to " + std::to_string(header.lineCount) +
                         ".");
        continue;
      }
      const TExportChoice choice{static_cast<unsigned>(e.line > 0 ? e.line - 1 : 0), args_.rate};
      std::unique_ptr<TExportSink> sink = e.format->create(e.path, choice);
      if (!sink) {
        errors.push_back("Cannot create " + e.path);
        continue;
      }
      sinks_.push_back({std::move(sink), &e});
    }
    analysis_.onGroup = [this](const TGroupRow& row) {
      for (auto& s : sinks_) s.sink->Group(row);
    };
    analysis_.onSample = [this](unsigned line, int sample) {
      for (auto& s : sinks_) s.sink->Sample(line, sample);
    };
  }
  void Data(const uint8_t* bytes, size_t size) override {
    analysis_.Data(bytes, size);
    if (decoder) decoder->Data(bytes, size);
  }

  // Finishes every file made; adds the failed writes to `errors`.
  void Close() {
    for (auto& s : sinks_)
      if (!s.sink->Close()) errors.push_back("Cannot write " + s.arg->path);
    sinks_.clear();
  }

  static std::string OptionOf(const TExportFormat& format) {
    std::string option = "--";
    for (const char* c = format.name; *c; ++c)
      option += static_cast<char>(*c >= 'A' && *c <= 'Z' ? *c + 32 : *c);
    return option;
  }

  std::vector<std::string> errors;
  std::unique_ptr<TDebugDecoder> decoder;  // with --events

 private:
  struct TOpen {
    std::unique_ptr<TExportSink> sink;
    const TExportArg* arg;
  };
  TDebugAnalysis& analysis_;
  const TDecodeArgs& args_;
  std::vector<TOpen> sinks_;
};

// The events and findings into their CSV, the findings on the console.
void WriteEvents(TDebugDecoder& decoder, const TDecodeArgs& a, std::vector<std::string>& errors) {
  decoder.Finish();
  std::vector<TLineEvent> events = decoder.Events();
  std::stable_sort(events.begin(), events.end(), [](const TLineEvent& x, const TLineEvent& y) {
    return x.line != y.line ? x.line < y.line : x.first < y.first;
  });
  const TFindings findings =
      MatchReports(events, CallerReports(decoder.Notes(), decoder.FileHeader()), a.rate);
  std::printf(
      "\nDecoded at %u samples per second: %zu event(s), %zu caller report(s), %zu finding(s)\n",
      a.rate, events.size(), findings.reports.size(), findings.findings.size());
  for (const TFinding& f : findings.findings)
    std::printf("%12.3f s  %s\n", static_cast<double>(f.first) / a.rate,
                VisibleUtf8(f.Text()).c_str());
  const std::string csv = EventsCsv(events, findings, a.rate);
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(qir::platform::OpenFile(a.events, "wb"),
                                                      std::fclose);
  if (!out || std::fwrite(csv.data(), 1, csv.size(), out.get()) != csv.size() ||
      std::fflush(out.get()) != 0)
    errors.push_back("Cannot write " + a.events);
}

int RunDecode(const TDecodeArgs& a) {
  TDebugAnalysis analysis;
  TDecodeVisitor visitor(analysis, a);
  if (!a.events.empty())
    visitor.decoder = std::make_unique<TDebugDecoder>(a.rate, &TWorkPool::Shared());
  const TReadResult result = ReadDebugFile(a.file, visitor);
  if (analysis.haveHeader) PrintReport(analysis);
  visitor.Close();
  if (visitor.decoder && analysis.haveHeader) WriteEvents(*visitor.decoder, a, visitor.errors);
  bool ok = result.end == TFileEnd::Complete || result.end == TFileEnd::NoFinalBlock;
  for (const std::string& e : visitor.errors)
    ok = false, qir::platform::PrintOut(stderr, "%s\n", e.c_str());
  if (!result.message.empty()) qir::platform::PrintOut(stderr, "%s\n", result.message.c_str());
  return ok ? 0 : 1;
}

TRun Define(CLI::App& app) {
  auto a = std::make_shared<TDecodeArgs>();
  app.add_option("FILE", a->file, "the debug file (.qird) to read")->required();
  // One option per export format; a later one of the same format wins.
  for (const TExportFormat& format : ExportFormats()) {
    const std::string option = TDecodeVisitor::OptionOf(format);
    auto take = [a, &format](std::string path, long long line) {
      std::erase_if(a->exports, [&](const TExportArg& e) { return e.format == &format; });
      a->exports.push_back({&format, std::move(path), line});
    };
    if (!format.oneLine) {
      qir::cli::AddChecked(
          app, option, "OUT", format.help,
          [take](const std::string& path) { return take(path, 0), true; }, "");
      continue;
    }
    app.add_option_function<std::pair<std::string, std::string>>(
           option,
           [take, option](const std::pair<std::string, std::string>& arg) {
             const auto line = qir::ParseWhole(arg.first, 1, 255);
             if (!line) qir::cli::Refuse(option + " takes a line 1 to 255 and a file name");
             take(arg.second, *line);
           },
           format.help)
        ->type_name("LINE OUT")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  }
  qir::cli::AddWhole(app, "--rate", "HZ",
                     "the stream's samples per second and line: the WAV file's rate and the "
                     "receivers', 1 to 1000000 (default 8000)",
                     1, 1'000'000, a->rate);
  qir::cli::AddText(app, "--events", "OUT",
                    "the DTMF and caller-ID events heard on the lines and the findings against "
                    "the box's caller reports, as CSV",
                    a->events);
  return [a] { return RunDecode(*a); };
}

const qir::tool::Registrar kDecode({"decode", kHelp, Define});

}  // namespace
