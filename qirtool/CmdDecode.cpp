// qirtool decode: a debug file's header, the box's text lines with the word
// offset at which each ended, per-line sample statistics and measurement
// averages; optionally every group as CSV and one line's samples as WAV.
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "Commands.h"
#include "NumberText.h"
#include "UnitDebugFile.h"
#include "qir/platform/Console.h"
#include "qir/platform/File.h"

namespace {

const char kName[] = "decode";
const char kUsage[] = "FILE [--csv OUT] [--wav LINE OUT [--rate HZ]]";
const char kHelp[] =
    "Prints a debug file's header, the box's text lines with the word offset at\n"
    "which each ended, and each line's sample statistics and measurement average.\n"
    "  FILE            the debug file (.qird) to read\n"
    "  --csv OUT       also writes every group of four words as a CSV row into OUT\n"
    "  --wav LINE OUT  also writes line LINE's samples (1 to the file's line count)\n"
    "                  as a 16-bit mono WAV file OUT\n"
    "  --rate HZ       the WAV file's sample rate, 1 to 1000000 (default 8000)\n";
constexpr unsigned kDefaultRate = 8000;

using namespace qir;
using qir::tool::BadUsage;
using qir::tool::Registrar;

struct TDecodeArgs {
  std::string file, csv, wav;
  long long wavLine = 0;  // 1-based
  unsigned rate = kDefaultRate;
};

// False with `error` set when the command line does not parse.
bool Parse(const std::vector<std::string>& args, TDecodeArgs& a, std::string& error) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& s = args[i];
    const size_t values = s == "--wav" ? 2 : s == "--csv" || s == "--rate" ? 1 : 0;
    if (values && i + values >= args.size()) return error = s + " needs a value", false;
    if (s == "--csv") {
      a.csv = args[++i];
    } else if (s == "--wav") {
      const auto line = qir::ParseWhole(args[++i], 1, 255);
      if (!line) return error = "--wav takes a line 1 to 255 and a file name", false;
      a.wavLine = *line;
      a.wav = args[++i];
    } else if (s == "--rate") {
      const auto rate = qir::ParseWhole(args[++i], 1, 1'000'000);
      if (!rate) return error = "--rate takes a whole number 1 to 1000000", false;
      a.rate = static_cast<unsigned>(*rate);
    } else if (!s.empty() && s[0] == '-') {
      return error = "unknown option " + s, false;
    } else if (a.file.empty()) {
      a.file = s;
    } else {
      return false;
    }
  }
  return !a.file.empty();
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

// The WAV file is made only once the header shows that the file holds the
// wanted line, so a line it does not hold leaves no file behind.
class TDecodeVisitor : public TDebugFileVisitor {
 public:
  TDecodeVisitor(TDebugAnalysis& analysis, const TDecodeArgs& args)
      : analysis_(analysis), args_(args) {}

  void Header(const TDebugFileHeader& header) override {
    analysis_.Header(header);
    if (args_.wav.empty()) return;
    if (args_.wavLine > header.lineCount) {
      error = "The file has " + std::to_string(header.lineCount) + " lines; --wav takes 1 to " +
              std::to_string(header.lineCount) + ".";
      return;
    }
    if (!wav_.Open(args_.wav, args_.rate)) {
      error = "Cannot create " + args_.wav;
      return;
    }
    wavOpen_ = true;
    const unsigned wanted = static_cast<unsigned>(args_.wavLine - 1);
    analysis_.onSample = [this, wanted](unsigned line, int sample) {
      if (line == wanted) wav_.Add(sample);
    };
  }
  void Data(const uint8_t* bytes, size_t size) override { analysis_.Data(bytes, size); }

  // False when the WAV file was made and a write to it failed.
  bool CloseWav() { return !wavOpen_ || wav_.Close(); }

  std::string error;  // why no WAV file was made

 private:
  TDebugAnalysis& analysis_;
  const TDecodeArgs& args_;
  TWavWriter wav_;
  bool wavOpen_ = false;
};

int RunDecode(const std::vector<std::string>& args) {
  TDecodeArgs a;
  if (std::string error; !Parse(args, a, error)) return BadUsage(kName, kUsage, error);
  TDebugAnalysis analysis;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> csv(nullptr, std::fclose);
  if (!a.csv.empty()) {
    csv.reset(qir::platform::OpenFile(a.csv, "w"));
    if (!csv) return qir::platform::PrintOut(stderr, "Cannot create %s\n", a.csv.c_str()), 1;
    WriteCsvHeading(csv.get());
    analysis.onGroup = [&](const TGroupRow& r) { WriteCsvRow(csv.get(), r); };
  }
  TDecodeVisitor visitor(analysis, a);
  const TReadResult result = ReadDebugFile(a.file, visitor);
  if (analysis.haveHeader) PrintReport(analysis);
  bool ok = result.end == TFileEnd::Complete || result.end == TFileEnd::NoFinalBlock;
  if (!visitor.error.empty())
    ok = false, qir::platform::PrintOut(stderr, "%s\n", visitor.error.c_str());
  if (!visitor.CloseWav())
    ok = false, qir::platform::PrintOut(stderr, "Cannot write %s\n", a.wav.c_str());
  if (csv && std::fclose(csv.release()) != 0)
    ok = false, qir::platform::PrintOut(stderr, "Cannot write %s\n", a.csv.c_str());
  if (!result.message.empty()) qir::platform::PrintOut(stderr, "%s\n", result.message.c_str());
  return ok ? 0 : 1;
}

const qir::tool::Registrar kDecode({kName, kUsage, kHelp, RunDecode});

}  // namespace
