#include "UnitDebugSpan.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "qir/platform/File.h"

namespace qir {

namespace {

constexpr double kBucket = static_cast<double>(TTraceSummary::kBucket);

double Up(double v) { return std::ceil(v); }
double Down(double v) { return std::floor(v); }
double Nearest(double v) { return std::round(v); }

// From one sample a column on, a column covers a whole number of samples,
// and of buckets once it covers one: the drawn columns then are the columns
// the time axis and the notes are placed by.
double Whole(double perPixel, double (*round)(double)) {
  if (perPixel < 1) return perPixel;
  if (perPixel < kBucket) return std::max(1.0, round(perPixel));
  return std::max(1.0, round(perPixel / kBucket)) * kBucket;
}

}  // namespace

void TViewport::Fit() {
  first = 0;
  perPixel = std::max(1.0, static_cast<double>(total));  // Clamp brings it to the whole capture
  Clamp();
}

void TViewport::ZoomAround(double factor, double x) {
  const double at = SampleAt(x);
  // Rounded the way of the zoom, so a step always changes the view.
  perPixel = Whole(perPixel * factor, factor < 1 ? Down : Up);
  Clamp();
  first = at - x * perPixel;
  Clamp();
}

void TViewport::Pan(double pixels) {
  first += pixels * perPixel;
  Clamp();
}

void TViewport::Show(double from, double to) {
  if (to <= from) return;
  // Rounded up: the whole span shows.
  perPixel = Whole((to - from) / std::max(width, 1), Up);
  first = from;
  Clamp();
}

void TViewport::Clamp() {
  // The whole capture fits at the most, rounded up so none of it is left out.
  const double most = Whole(std::max(1.0, static_cast<double>(total)) / std::max(width, 1), Up);
  perPixel =
      std::clamp(perPixel, 1 / kMostPixelsPerSample, std::max(most, 1 / kMostPixelsPerSample));
  perPixel = std::min(Whole(perPixel, Nearest), std::max(most, 1 / kMostPixelsPerSample));
  const double shown = perPixel * std::max(width, 1);
  first = std::clamp(first, 0.0, std::max(0.0, static_cast<double>(total) - shown));
}

uint64_t TViewport::ColumnSamples() const {
  if (perPixel < 1) return 0;
  if (perPixel < kBucket) return static_cast<uint64_t>(std::lround(perPixel));
  return static_cast<uint64_t>(std::lround(perPixel / kBucket)) * TTraceSummary::kBucket;
}

uint64_t TViewport::ColumnFirst() const {
  const uint64_t at = static_cast<uint64_t>(std::max(0.0, first));
  return ColumnSamples() >= TTraceSummary::kBucket
             ? at / TTraceSummary::kBucket * TTraceSummary::kBucket
             : at;
}

TGroupSpan GroupsOfSpan(const TDebugIndex& index, uint64_t first, uint64_t end) {
  const uint64_t total = index.Samples();
  end = std::min(end, total);
  first = std::min(first, end);
  return {index.GroupOfSample(first), index.GroupOfSample(end + 3)};
}

TSpanAnalysis SpanAnalysis(const TDebugIndex& index, uint64_t first, uint64_t end) {
  const TGroupSpan g = GroupsOfSpan(index, first, end);
  return {index.Header(), g.firstGroup, index.Reader(g.firstGroup * 8, g.endGroup * 8)};
}

bool TSpanAnalysis::Run(TDebugAnalysis& a, const std::atomic<bool>* stop) const {
  a.Header(header);
  a.groups = firstGroup;
  return reader.Read([&](const uint8_t* bytes, size_t size) { a.Data(bytes, size); }, stop);
}

bool AnalyseSpan(const TDebugIndex& index, uint64_t first, uint64_t end, TDebugAnalysis& a) {
  return SpanAnalysis(index, first, end).Run(a);
}

bool ExportCsv(const TDebugIndex& index, uint64_t first, uint64_t end, const std::string& path,
               std::string& error) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> csv(platform::OpenFile(path, "w"), std::fclose);
  if (!csv) return error = "Cannot create " + path, false;
  WriteCsvHeading(csv.get());
  TDebugAnalysis a;
  a.onGroup = [&](const TGroupRow& r) { WriteCsvRow(csv.get(), r); };
  if (!AnalyseSpan(index, first, end, a)) return error = "Cannot read the debug file again", false;
  if (std::fclose(csv.release()) != 0) return error = "Cannot write " + path, false;
  return true;
}

bool ExportWav(const TDebugIndex& index, unsigned trace, uint64_t first, uint64_t end,
               const std::string& path, uint32_t rate, std::string& error) {
  TWavWriter wav;
  if (!wav.Open(path, rate)) return error = "Cannot create " + path, false;
  const unsigned wanted = index.LineOfTrace(trace);
  const uint64_t from = std::min(first, end), to = std::min(end, index.Samples());
  TDebugAnalysis a;
  // Whole groups are read; only the span's own samples go into the file.
  uint64_t sample = index.GroupOfSample(from) / index.Traces() * 4;
  a.onSample = [&](unsigned line, int v) {
    if (line != wanted) return;
    if (sample >= from && sample < to) wav.Add(v);
    ++sample;
  };
  const bool read = AnalyseSpan(index, first, end, a);
  if (!wav.Close()) return error = "Cannot write " + path, false;
  if (!read) return error = "Cannot read the debug file again", false;
  return true;
}

}  // namespace qir
