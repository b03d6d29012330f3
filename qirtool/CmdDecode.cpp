// qirtool decode: a debug file's header, the box's text lines with the word
// offset at which each ended, per-line sample statistics and measurement
// averages; optionally every group as CSV and one line's samples as WAV.
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "CommandLine.h"
#include "Commands.h"
#include "ConsoleText.h"
#include "UnitDebugFile.h"
#include "qir/platform/Console.h"
#include "qir/platform/File.h"

namespace {

const char kHelp[] =
    "Prints a debug file's header, the box's text lines with the word offset at\n"
    "which each ended, and each line's sample statistics and measurement average.\n";
constexpr unsigned kDefaultRate = 8000;

using namespace qir;
using namespace qir::tool;

struct TDecodeArgs {
  std::string file, csv, wav;
  long long wavLine = 0;  // 1-based
  unsigned rate = kDefaultRate;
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

int RunDecode(const TDecodeArgs& a) {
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

TRun Define(CLI::App& app) {
  auto a = std::make_shared<TDecodeArgs>();
  app.add_option("FILE", a->file, "the debug file (.qird) to read")->required();
  qir::cli::AddText(app, "--csv", "OUT",
                    "also writes every group of four words as a CSV row into OUT", a->csv);
  app.add_option_function<std::pair<std::string, std::string>>(
         "--wav",
         [a](const std::pair<std::string, std::string>& wav) {
           const auto line = qir::ParseWhole(wav.first, 1, 255);
           if (!line) qir::cli::Refuse("--wav takes a line 1 to 255 and a file name");
           a->wavLine = *line;
           a->wav = wav.second;
         },
         "also writes line LINE's samples (1 to the file's line count) as a 16-bit mono WAV "
         "file OUT")
      ->type_name("LINE OUT")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  qir::cli::AddWhole(app, "--rate", "HZ", "the WAV file's sample rate, 1 to 1000000 (default 8000)",
                     1, 1'000'000, a->rate);
  return [a] { return RunDecode(*a); };
}

const qir::tool::Registrar kDecode({"decode", kHelp, Define});

}  // namespace
