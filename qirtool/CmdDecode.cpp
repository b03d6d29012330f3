// qirtool decode: a debug file's header, the box's text lines with the word
// offset at which each ended, per-line sample statistics and measurement
// averages; optionally every group as CSV and one line's samples as WAV.
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "Commands.h"
#include "DebugFile.h"
#include "qir/platform/Console.h"
#include "qir/platform/File.h"

namespace {

const char kUsage[] = "FILE [--csv OUT] [--wav LINE OUT [--rate HZ]]";
constexpr unsigned kDefaultRate = 8000;

using namespace qir::tool;

struct TDecodeArgs {
  std::string file, csv, wav;
  long wavLine = 0;  // 1-based
  unsigned rate = kDefaultRate;
};

bool ParseWhole(const std::string& text, long min, long max, long& out) {
  try {
    size_t used = 0;
    out = std::stol(text, &used);
    return used == text.size() && out >= min && out <= max;
  } catch (const std::exception&) {
    return false;
  }
}

bool Parse(const std::vector<std::string>& args, TDecodeArgs& a) {
  long rate = kDefaultRate;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& s = args[i];
    if (s == "--csv" && i + 1 < args.size()) a.csv = args[++i];
    else if (s == "--wav" && i + 2 < args.size()) {
      if (!ParseWhole(args[++i], 1, 255, a.wavLine)) return false;
      a.wav = args[++i];
    } else if (s == "--rate" && i + 1 < args.size()) {
      if (!ParseWhole(args[++i], 1, 1'000'000, rate)) return false;
    } else if (!s.empty() && s[0] == '-') return false;
    else if (a.file.empty()) a.file = s;
    else return false;
  }
  a.rate = static_cast<unsigned>(rate);
  return !a.file.empty();
}

const char* KindName(qir::TGroupKind k) {
  switch (k) {
    case qir::TGroupKind::Text: return "text";
    case qir::TGroupKind::Measurement: return "measurement";
    case qir::TGroupKind::None: break;
  }
  return "none";
}

void PrintReport(const TDebugAnalysis& d) {
  const TDebugFileHeader& h = d.header;
  qir::platform::PrintOut(
      stdout, "Device: %s\nOption flags: 0x%04X%s\nLines: %u\nSelected line: %u\n",
      h.deviceName.c_str(), h.optionFlags,
      (h.optionFlags & qir::kOptionInterleave) ? " (interleaved)" : "", h.lineCount, h.line + 1u);
  std::printf("Groups: %llu\n\nText lines (word offset after each):\n",
              static_cast<unsigned long long>(d.groups));
  for (const auto& l : d.lines)
    std::printf("%10llu  %s\n", static_cast<unsigned long long>(l.endWord), l.text.c_str());
  std::printf("\nLine  samples      min    max      mean     rms  measurements  average\n");
  for (size_t i = 0; i < d.stats.size(); ++i) {
    const TLineStats& s = d.stats[i];
    if (!s.samples) continue;
    const double n = static_cast<double>(s.samples);
    std::printf("%4zu %8llu %8d %6d %9.2f %7.2f %13llu", i + 1,
                static_cast<unsigned long long>(s.samples), s.min, s.max, s.sum / n,
                std::sqrt(s.sumSquares / n), static_cast<unsigned long long>(s.measurements));
    if (s.measurements)
      std::printf("  %llu\n", static_cast<unsigned long long>(s.measurementSum / s.measurements));
    else std::printf("  -\n");
  }
}

int RunDecode(const std::vector<std::string>& args) {
  TDecodeArgs a;
  if (!Parse(args, a)) {
    std::fprintf(stderr, "usage: qirtool decode %s\n", kUsage);
    return 2;
  }
  TDebugAnalysis analysis;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> csv(nullptr, std::fclose);
  if (!a.csv.empty()) {
    csv.reset(qir::platform::OpenFile(a.csv, "w"));
    if (!csv) return qir::platform::PrintOut(stderr, "Cannot create %s\n", a.csv.c_str()), 1;
    std::fprintf(csv.get(), "offset,line,s0,s1,s2,s3,kind,value\n");
    analysis.onGroup = [&](const TGroupRow& r) {
      std::fprintf(csv.get(), "%llu,%u,%d,%d,%d,%d,%s,%u\n",
                   static_cast<unsigned long long>(r.wordOffset), r.line + 1, r.samples[0],
                   r.samples[1], r.samples[2], r.samples[3], KindName(r.kind), r.value);
    };
  }
  TWavWriter wav;
  if (!a.wav.empty()) {
    if (!wav.Open(a.wav, a.rate))
      return qir::platform::PrintOut(stderr, "Cannot create %s\n", a.wav.c_str()), 1;
    const unsigned wanted = static_cast<unsigned>(a.wavLine - 1);
    // By value: the handler outlives this block.
    analysis.onSample = [&wav, wanted](unsigned line, int sample) {
      if (line == wanted) wav.Add(sample);
    };
  }
  const TReadResult result = ReadDebugFile(a.file, analysis);
  if (analysis.haveHeader) PrintReport(analysis);
  bool ok = result.end == TFileEnd::Complete || result.end == TFileEnd::NoFinalBlock;
  if (!a.wav.empty() && !wav.Close())
    ok = false, qir::platform::PrintOut(stderr, "Cannot write %s\n", a.wav.c_str());
  if (csv && std::fclose(csv.release()) != 0)
    ok = false, qir::platform::PrintOut(stderr, "Cannot write %s\n", a.csv.c_str());
  if (!result.message.empty()) qir::platform::PrintOut(stderr, "%s\n", result.message.c_str());
  return ok ? 0 : 1;
}

const qir::tool::Registrar kDecode({"decode", kUsage, RunDecode});

}  // namespace
