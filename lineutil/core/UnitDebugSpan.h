// What the viewer does with a part of an indexed debug file: the window's
// view over the samples (zoom, pan, the columns it draws), and a span's
// statistics and its export as CSV and WAV with qirtool decode's writers.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "UnitDebugFile.h"
#include "UnitDebugIndex.h"

namespace qir {

// Which samples a window `width` pixels wide shows, at any real number of
// samples a column. From one sample a column on, column c covers the
// samples from EdgeAt(SampleAt(c)) to EdgeAt(SampleAt(c + 1)): the axis's
// own positions, moved to the nearest bucket's start zoomed out (so its min
// and max come from the summaries exactly) or the nearest sample zoomed in.
// Each column then holds k or k + 1 whole buckets (or samples), none is
// skipped or counted twice, and the columns fill the width. Past one sample
// a column, a sample spans several columns.
struct TViewport {
  static constexpr double kMostPixelsPerSample = 32;

  double first = 0;     // sample at the left edge
  double perPixel = 1;  // samples per column
  uint64_t total = 0;   // samples of the capture
  int width = 1;

  void Fit();
  // factor < 1 zooms in; the sample under column x stays there.
  void ZoomAround(double factor, double x);
  void Pan(double pixels);
  void Show(double from, double to);
  void Clamp();
  double SampleAt(double x) const { return first + x * perPixel; }
  double XOf(double sample) const { return (sample - first) / perPixel; }
  // What the column edges are whole multiples of: a summary bucket, one
  // sample, or 0 when zoomed in past one sample a column.
  uint64_t ColumnUnit() const;
  // The column edge nearest sample `at`: a multiple of ColumnUnit(), or the
  // capture's end.
  uint64_t EdgeAt(double at) const;
  // The width + 1 edges of the drawn columns; none past one sample a column.
  std::vector<uint64_t> ColumnEdges() const;
};

// Samples [first, end) of every trace, widened to whole groups: the range
// of groups the analysis and the exports read.
struct TGroupSpan {
  uint64_t firstGroup = 0, endGroup = 0;
};
TGroupSpan GroupsOfSpan(const TDebugIndex& index, uint64_t first, uint64_t end);

// A span's analysis taken from the index on its own thread, to run on any
// thread while the index goes on growing.
struct TSpanAnalysis {
  TDebugFileHeader header;
  uint64_t firstGroup = 0;
  TDataReader reader;
  // The span's header, text, per-line statistics (and rows and samples, if
  // the analysis asks for them). False when the file cannot be read again
  // or `stop` became true.
  bool Run(TDebugAnalysis& analysis, const std::atomic<bool>* stop = nullptr) const;
};
TSpanAnalysis SpanAnalysis(const TDebugIndex& index, uint64_t first, uint64_t end);

// SpanAnalysis(...).Run at once.
bool AnalyseSpan(const TDebugIndex& index, uint64_t first, uint64_t end, TDebugAnalysis& analysis);

// The span's groups as qirtool decode's CSV, offsets counted from the
// file's first group. False with `error` set on failure.
bool ExportCsv(const TDebugIndex& index, uint64_t first, uint64_t end, const std::string& path,
               std::string& error);
// One trace's samples of the span as qirtool decode's WAV file.
bool ExportWav(const TDebugIndex& index, unsigned trace, uint64_t first, uint64_t end,
               const std::string& path, uint32_t rate, std::string& error);

}  // namespace qir
