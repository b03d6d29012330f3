/*
 * Binds each format's name to the function that creates its sink, and pushes analysis results into
 * that sink. Callers pick a row of the static table, whose addresses stay valid for the whole run,
 * and hand it to ExportSpan. That creates the sink, hooks it to a fresh analysis, walks the span
 * and closes the sink.
 */
#include "Export.h"

#include <algorithm>
#include <vector>

#include "UnitDebugIndex.h"
#include "UnitDebugSpan.h"

namespace qir {

// Each format's file makes its sink.
std::unique_ptr<TExportSink> CreateCsvExport(const std::string& path, const TExportChoice& choice);
std::unique_ptr<TExportSink> CreateWavExport(const std::string& path, const TExportChoice& choice);

namespace {

const TExportFormat kFormats[] = {
    {"CSV", ".csv", "also writes every group of four words as a CSV row into OUT", false,
     CreateCsvExport},
    {"WAV", ".wav",
     "also writes line LINE's samples (1 to the file's line count) as a 16-bit mono WAV file OUT",
     true, CreateWavExport},
};

bool SameName(std::string_view a, std::string_view b) {
  // Folds ASCII letters alone, independent of locale: 'c' (99) becomes 'C' (67).
  auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return upper(x) == upper(y); });
}

}  // namespace

std::span<const TExportFormat> ExportFormats() { return kFormats; }

const TExportFormat* ExportFormatNamed(std::string_view name) {
  for (const TExportFormat& f : kFormats)
    if (SameName(f.name, name)) return &f;
  return nullptr;
}

// The callbacks hold the sink by reference, so it must outlive every run of the analysis.
void FeedExport(TDebugAnalysis& analysis, TExportSink& sink) {
  analysis.onGroup = [&sink](const TGroupRow& row) { sink.Group(row); };
  analysis.onSample = [&sink](unsigned line, int sample) { sink.Sample(line, sample); };
}

bool ExportSpan(const TExportFormat& format, const TDebugIndex& index, uint64_t first, uint64_t end,
                const TExportChoice& choice, const std::string& path, std::string& error) {
  std::unique_ptr<TExportSink> sink = format.create(path, choice);
  if (!sink) return error = "Cannot create " + path, false;
  const uint64_t from = std::min(first, end), to = std::min(end, index.Samples());
  TDebugAnalysis a;
  FeedExport(a, *sink);
  // Whole groups are read; only the span's own samples are handed on.
  const uint64_t start = index.GroupOfSample(from) / index.Traces() * 4;
  // One running sample number per line, since lines advance separately; with 4 traces, group 10
  // starts them at 10 / 4 * 4 = 8.
  std::vector<uint64_t> sample(256, start);
  // Replaces the sample handler FeedExport set; its group handler stays.
  a.onSample = [&](unsigned line, int v) {
    const uint64_t at = sample[line]++;
    if (at >= from && at < to) sink->Sample(line, v);
  };
  const bool read = AnalyseSpan(index, first, end, a);
  // Closed even after a failed read, and a write error is reported first.
  if (!sink->Close()) return error = "Cannot write " + path, false;
  if (!read) return error = "Cannot read the debug file again", false;
  return true;
}

}  // namespace qir
