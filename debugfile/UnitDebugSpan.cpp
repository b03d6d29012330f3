#include "UnitDebugSpan.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "UnitWorkPool.h"
#include "qir/platform/File.h"

namespace qir {

namespace {

constexpr double kBucket = static_cast<double>(TTraceSummary::kBucket);

}  // namespace

void TViewport::Fit() {
  first = 0;
  perPixel = static_cast<double>(total) / std::max(width, 1);
  Clamp();
}

void TViewport::ZoomAround(double factor, double x) {
  const double at = SampleAt(x);
  perPixel *= factor;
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
  perPixel = (to - from) / std::max(width, 1);
  first = from;
  Clamp();
}

void TViewport::Clamp() {
  // The whole capture fits exactly at the most.
  const double least = 1 / kMostPixelsPerSample;
  const double most = std::max(least, static_cast<double>(total) / std::max(width, 1));
  perPixel = std::clamp(perPixel, least, most);
  const double shown = perPixel * std::max(width, 1);
  first = std::clamp(first, 0.0, std::max(0.0, static_cast<double>(total) - shown));
}

uint64_t TViewport::ColumnUnit() const {
  if (perPixel < 1) return 0;
  return perPixel < kBucket ? 1 : TTraceSummary::kBucket;
}

uint64_t TViewport::EdgeAt(double at) const {
  const uint64_t unit = std::max<uint64_t>(1, ColumnUnit());
  if (!(at > 0)) return 0;
  if (at >= static_cast<double>(total)) return total;
  // The edges: every unit up to the last whole one, then the end.
  const uint64_t last = total / unit * unit;
  if (at <= static_cast<double>(last))
    return static_cast<uint64_t>(std::floor(at / static_cast<double>(unit) + 0.5)) * unit;
  return at - static_cast<double>(last) < static_cast<double>(total - last) / 2 ? last : total;
}

std::vector<uint64_t> TViewport::ColumnEdges() const {
  std::vector<uint64_t> edges;
  if (ColumnUnit() == 0) return edges;
  edges.reserve(static_cast<size_t>(width) + 1);
  for (int c = 0; c <= width; ++c) edges.push_back(EdgeAt(SampleAt(c)));
  return edges;
}

void TSampleCache::Reset(const TDebugIndex* index) {
  index_ = index;
  held_.clear();
}

bool TSampleCache::Hold(uint64_t first, uint64_t count) {
  if (!index_ || count == 0) return true;
  const size_t from = index_->PieceOf(first), to = index_->PieceOf(first + count - 1) + 1;
  ++clock_;
  std::vector<size_t> missing;
  for (size_t k = from; k < to; ++k) {
    const auto it = held_.find(k);
    const TSamplePiece* p = it == held_.end() ? nullptr : &it->second.piece;
    if (p && std::pair(p->firstGroup, p->endGroup) == index_->PieceGroups(k))
      it->second.used = clock_;
    else missing.push_back(k);
  }
  std::vector<TSamplePiece> read;
  const bool ok = index_->ReadPieces(missing, read);
  for (size_t i = 0; i < missing.size(); ++i) {
    if (ok) held_[missing[i]] = {clock_, std::move(read[i])};
    else held_.erase(missing[i]);
  }
  // The least recently used go first; what this view needs stays.
  while (held_.size() > std::max(mostPieces_, to - from)) {
    auto oldest = held_.begin();
    for (auto it = held_.begin(); it != held_.end(); ++it)
      if (it->second.used < oldest->second.used) oldest = it;
    held_.erase(oldest);
  }
  return ok;
}

template <class Fn>
void TSampleCache::Runs(unsigned trace, uint64_t from, uint64_t end,
                        std::map<size_t, TEntry>::const_iterator& at, Fn&& fn) const {
  while (from < end && at != held_.end()) {
    const TSamplePiece& p = at->second.piece;
    if (trace >= p.samples.size()) return;
    const std::vector<int16_t>& s = p.samples[trace];
    if (p.first + s.size() <= from) {
      ++at;
      continue;
    }
    if (p.first > from) from = p.first;  // a gap: not held
    const uint64_t stop = std::min<uint64_t>(end, p.first + s.size());
    if (from >= stop) return;
    fn(from, s.data() + (from - p.first), static_cast<size_t>(stop - from));
    from = stop;
  }
}

std::vector<std::vector<TMinMax>> TSampleCache::Columns(const std::vector<uint64_t>& edges) const {
  const unsigned traces = index_ ? index_->Traces() : 0;
  std::vector<std::vector<TMinMax>> out(traces);
  if (!index_ || edges.size() < 2) return out;
  const auto start = held_.lower_bound(index_->PieceOf(edges[0]));
  const size_t last = edges.size() - 2;
  // An edge at the end takes a trace's tail too, as the summaries do.
  const bool tail = edges.back() >= index_->Samples();
  TWorkPool::Shared().Run(traces, [&](size_t t) {
    std::vector<TMinMax>& columns = out[t];
    columns.resize(last + 1);
    auto at = start;
    for (size_t c = 0; c <= last; ++c) {
      const uint64_t end = c == last && tail ? UINT64_MAX : edges[c + 1];
      Runs(static_cast<unsigned>(t), edges[c], end, at,
           [&](uint64_t, const int16_t* s, size_t n) { columns[c].Add(MinMaxOf(s, n)); });
    }
  });
  return out;
}

std::vector<std::vector<int16_t>> TSampleCache::Samples(uint64_t first, uint64_t count) const {
  const unsigned traces = index_ ? index_->Traces() : 0;
  std::vector<std::vector<int16_t>> out(traces);
  if (!index_) return out;
  const auto start = held_.lower_bound(index_->PieceOf(first));
  for (unsigned t = 0; t < traces; ++t) {
    auto at = start;
    Runs(t, first, first + count, at, [&](uint64_t sample, const int16_t* s, size_t n) {
      if (sample == first + out[t].size()) out[t].insert(out[t].end(), s, s + n);
    });
  }
  return out;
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

}  // namespace qir
