// What the viewer does with a part of an indexed debug file: the window's
// view over the samples (zoom, pan, the columns it draws), and a span's
// statistics and its export as CSV and WAV with qirtool decode's writers.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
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

// The samples of every trace around what a zoomed-in view shows, kept in
// the index's pieces: a pan reads only the pieces it comes to, a jump only
// those it lands on, side by side, and no read inflates what it does not
// keep. A piece the file has grown into since it was read is read again.
class TSampleCache {
 public:
  // About 20 MB at the box's full rate, several views at the most samples
  // a column that are drawn from samples.
  static constexpr size_t kMostPieces = 32;
  // Keeps `mostPieces` pieces, or more when the view last held needs more.
  explicit TSampleCache(size_t mostPieces = kMostPieces) : mostPieces_(mostPieces) {}

  // Drops what is held; reads from `index` (not owned) from now on.
  void Reset(const TDebugIndex* index);
  // Holds samples [first, first + count) of every trace. False when the
  // file cannot be read again: what could not be read is not held.
  bool Hold(uint64_t first, uint64_t count);
  // The min and max of each column [edges[c], edges[c + 1]) of every trace,
  // from the samples held (the traces side by side); an edge at the end of
  // the common samples takes a trace's tail, as TDebugIndex::Columns does.
  std::vector<std::vector<TMinMax>> Columns(const std::vector<uint64_t>& edges) const;
  // Samples [first, first + count) of every trace, as far as they are held
  // without a gap.
  std::vector<std::vector<int16_t>> Samples(uint64_t first, uint64_t count) const;
  size_t PiecesHeld() const { return held_.size(); }

 private:
  struct TEntry {
    uint64_t used = 0;
    TSamplePiece piece;
  };
  // Calls fn(sample, data, n) for each run of held samples of `trace` in
  // [from, end), in order; walk forward only from `at`.
  template <class Fn>
  void Runs(unsigned trace, uint64_t from, uint64_t end,
            std::map<size_t, TEntry>::const_iterator& at, Fn&& fn) const;

  const TDebugIndex* index_ = nullptr;
  size_t mostPieces_;
  std::map<size_t, TEntry> held_;  // by piece
  uint64_t clock_ = 0;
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

}  // namespace qir
