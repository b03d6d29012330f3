#include "UnitDebugIndex.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <thread>

#include "qir/platform/Error.h"
#include "qir/platform/File.h"

namespace qir {

namespace {

constexpr size_t kWindow = 32768;  // deflate's window: what a restart needs
constexpr size_t kInput = 65536;
// Threads beside the caller's that inflate pieces of one long read.
constexpr size_t kMostReadThreads = 3;
constexpr size_t kOutput = 262144;
// Content bytes between access points: each costs a 32 KiB window (some
// 20 KiB deflated), so this keeps them under 1 % of the inflated size, and
// a read of any span inflates at most this much before it.
constexpr uint64_t kPointSpan = uint64_t{2} << 20;

// An access point's window, kept deflated: the points are most of the
// index's memory otherwise. One compressor serves every point: setting one
// up costs more than compressing the window.
std::vector<uint8_t> Compress(z_stream& packer, const uint8_t* bytes, size_t size) {
  std::vector<uint8_t> out(deflateBound(&packer, static_cast<uLong>(size)));
  deflateReset(&packer);
  packer.next_in = const_cast<uint8_t*>(bytes);
  packer.avail_in = static_cast<uInt>(size);
  packer.next_out = out.data();
  packer.avail_out = static_cast<uInt>(out.size());
  if (deflate(&packer, Z_FINISH) != Z_STREAM_END) throw std::bad_alloc();
  out.resize(out.size() - packer.avail_out);
  out.shrink_to_fit();
  return out;
}

std::vector<uint8_t> Expand(const std::vector<uint8_t>& packed, size_t size) {
  std::vector<uint8_t> out(size);
  uLongf n = static_cast<uLongf>(size);
  if (uncompress(out.data(), &n, packed.data(), static_cast<uLong>(packed.size())) != Z_OK) n = 0;
  out.resize(n);
  return out;
}

template <class T>
size_t Capacity(const std::vector<T>& v) {
  return v.capacity() * sizeof(T);
}

}  // namespace

namespace {

struct TRawInflate {
  z_stream z{};
  bool ready = false;
  TRawInflate() { ready = inflateInit2(&z, -15) == Z_OK; }
  ~TRawInflate() {
    if (ready) inflateEnd(&z);
  }
  TRawInflate(const TRawInflate&) = delete;
  TRawInflate& operator=(const TRawInflate&) = delete;
};

}  // namespace

struct TDebugIndex::TZ : TRawInflate {
  // Level 1: the samples' noise leaves level 9 no more than 1 % smaller,
  // at four times the cost.
  z_stream packer{};
  TZ() {
    if (deflateInit(&packer, 1) != Z_OK) ready = false;
  }
  ~TZ() { deflateEnd(&packer); }
};

// ---- Summaries -------------------------------------------------------------

// Grows by an eighth, not twice over: the summaries are most of the index,
// and the index may take 2 % of the capture.
void TTraceSummary::Push(std::vector<TMinMax>& level, const TMinMax& m) {
  if (level.size() == level.capacity()) level.reserve(level.size() + level.size() / 8 + 64);
  level.push_back(m);
}

void TTraceSummary::AddGroups(const uint8_t* g, size_t count, size_t stride) {
  int lo = partial_.min, hi = partial_.max;
  for (size_t i = 0; i < count; ++i, g += stride) {
    for (size_t k = 0; k < 4; ++k) {
      const int v = SignedSample(WordAt(g, k));
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
    samples_ += 4;
    if (samples_ % kBucket) continue;
    partial_ = {static_cast<int16_t>(lo), static_cast<int16_t>(hi)};
    CloseBucket();
    lo = partial_.min, hi = partial_.max;
  }
  partial_ = {static_cast<int16_t>(lo), static_cast<int16_t>(hi)};
}

void TTraceSummary::CloseBucket() {
  if (levels_.empty()) levels_.emplace_back();
  Push(levels_[0], partial_);
  partial_ = TMinMax{};
  for (size_t lvl = 0; levels_[lvl].size() % kFan == 0; ++lvl) {
    if (lvl + 1 == levels_.size()) levels_.emplace_back();
    TMinMax up;
    for (size_t k = levels_[lvl].size() - kFan; k < levels_[lvl].size(); ++k)
      up.Add(levels_[lvl][k]);
    Push(levels_[lvl + 1], up);
  }
}

TMinMax TTraceSummary::Range(uint64_t from, uint64_t to) const {
  TMinMax r;
  const uint64_t full = levels_.empty() ? 0 : levels_[0].size();
  if (to > full) {
    if (samples_ % kBucket && from <= full) r.Add(partial_);
    to = full;
  }
  // Bottom up: the unaligned ends at each level, the aligned middle above.
  for (size_t lvl = 0; from < to; ++lvl) {
    const std::vector<TMinMax>& level = levels_[lvl];
    if (lvl + 1 == levels_.size()) {
      for (; from < to; ++from) r.Add(level[from]);
      break;
    }
    for (; from < to && from % kFan; ++from) r.Add(level[from]);
    for (; from < to && to % kFan; --to) r.Add(level[to - 1]);
    from /= kFan;
    to /= kFan;
  }
  return r;
}

size_t TTraceSummary::MemoryBytes() const {
  size_t n = Capacity(levels_);
  for (const auto& l : levels_) n += Capacity(l);
  return n;
}

int LineOfText(const std::string& text) {
  if (text.size() < 2 || text[1] < '1' || text[1] > '9') return -1;
  return text[1] - '1';
}

// ---- Indexing --------------------------------------------------------------

TDebugIndex::TDebugIndex(const std::string& path)
    : path_(path), z_(std::make_unique<TZ>()), in_(kInput), window_(kWindow + kOutput) {
  if (!z_->ready) throw std::bad_alloc();
  file_ = platform::OpenFile(path, "rb");
  if (!file_) Fail("Cannot read " + path + ": " + platform::LastError().text);
  summaries_.resize(1);
}

TDebugIndex::~TDebugIndex() {
  if (file_) std::fclose(file_);
}

void TDebugIndex::Fail(std::string message) {
  state_ = TState::Failed;
  message_ = std::move(message);
}

uint64_t TDebugIndex::FileSize() const {
  std::error_code ec;
  const auto size = std::filesystem::file_size(platform::FsPath(path_), ec);
  return ec ? fileRead_ : std::max<uint64_t>(size, fileRead_);
}

TDebugIndex::TState TDebugIndex::Step(size_t inputBytes) {
  if (state_ == TState::Complete || state_ == TState::Failed) return state_;
  if (state_ == TState::AtEnd) {
    // Clearing the end flag alone does not make Windows' C library read
    // what was written since; a seek to where reading stopped does, there
    // and here.
    std::clearerr(file_);
    if (!platform::SeekFile(file_, fileRead_)) {
      Fail("Cannot read " + path_ + ": " + platform::LastError().text);
      return state_;
    }
    state_ = TState::Reading;
    message_.clear();
  }
  z_stream& z = z_->z;
  size_t used = 0;
  bool needInput = true;
  for (;;) {
    // inflate may hold output without input; only "no progress" asks for more.
    if (z.avail_in == 0 && needInput) {
      if (used >= inputBytes) return state_;
      const size_t n = std::fread(in_.data(), 1, in_.size(), file_);
      if (n == 0) {
        state_ = TState::AtEnd;
        message_ = split_.Done() ? CutShortMessage() : NoHeaderMessage();
        return state_;
      }
      fileRead_ += n;
      used += n;
      z.next_in = in_.data();
      z.avail_in = static_cast<uInt>(n);
    }
    z.next_out = window_.data() + outAt_;
    z.avail_out = static_cast<uInt>(window_.size() - outAt_);
    // Z_BLOCK stops at every block boundary, where an access point can go;
    // it costs inflating a tenth more, so only once the next point is due.
    const uint64_t last = points_.empty() ? 0 : points_.back().out;
    const int rc = inflate(&z, contentOut_ - last >= kPointSpan ? Z_BLOCK : Z_NO_FLUSH);
    needInput = rc == Z_BUF_ERROR;
    const size_t produced = window_.size() - outAt_ - z.avail_out;
    if (produced && !split_.Feed(window_.data() + outAt_, produced)) {
      Fail(NoNameMessage());
      return state_;
    }
    outAt_ += produced;
    contentOut_ += produced;
    if (rc == Z_STREAM_END) {
      state_ = TState::Complete;
      if (!split_.Done()) Fail(NoHeaderMessage());
      return state_;
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      Fail(DamagedMessage(fileRead_ - z.avail_in, z.msg));
      return state_;
    }
    MaybeAddPoint(z.data_type);
    if (outAt_ == window_.size()) {
      std::memmove(window_.data(), window_.data() + outAt_ - kWindow, kWindow);
      outAt_ = kWindow;
    }
  }
}

void TDebugIndex::MaybeAddPoint(int dataType) {
  const bool blockEnd = (dataType & 128) && !(dataType & 64);
  const uint64_t last = points_.empty() ? 0 : points_.back().out;
  if (!blockEnd || contentOut_ - last < kPointSpan) return;
  TAccessPoint p;
  p.in = fileRead_ - z_->z.avail_in;
  p.out = contentOut_;
  p.bits = dataType & 7;
  const size_t keep = static_cast<size_t>(std::min<uint64_t>(kWindow, contentOut_));
  p.windowSize = keep;
  p.window = Compress(z_->packer, window_.data() + outAt_ - keep, keep);
  points_.push_back(std::move(p));
}

void TDebugIndex::Header(const TDebugFileHeader& header) {
  header_ = header;
  interleaved_ = (header.optionFlags & kOptionInterleave) && header.lineCount > 0;
  traces_ = interleaved_ ? header.lineCount : 1;
  summaries_.assign(traces_, TTraceSummary{});
}

void TDebugIndex::Text(const uint8_t* g, uint64_t group) {
  // Whole groups, so the decoder never carries one over.
  decoder_.Decode(g, 8, [this, group](std::string&& text, int32_t) {
    const int line = LineOfText(text);
    annotations_.push_back({(group + 1) * 4, line, std::move(text)});
  });
}

void TDebugIndex::Data(const uint8_t* bytes, size_t size) {
  // A group that the last piece began, on its own.
  const size_t head = carry_.empty() ? 0 : std::min(size, 8 - carry_.size());
  ForEachGroup(carry_, bytes, head, [this](const uint8_t* g) {
    summaries_[nextTrace_].AddGroups(g, 1, 8);
    if (GroupKind(SideValue(g)) == TGroupKind::Text) Text(g, groups_);
    ++groups_;
    if (++nextTrace_ == traces_) nextTrace_ = 0;
  });
  if (!carry_.empty()) return;
  bytes += head;
  size -= head;
  // The whole groups: each trace's in a run of its own, which costs the
  // indexing less than taking turns, then the text in the groups' order.
  const size_t whole = size / 8;
  for (unsigned k = 0; k < traces_ && k < whole; ++k)
    summaries_[(nextTrace_ + k) % traces_].AddGroups(
        bytes + 8 * k, (whole - k + traces_ - 1) / traces_, 8 * size_t{traces_});
  for (size_t i = 0; i < whole; ++i)
    if (GroupKind(SideValue(bytes + 8 * i)) == TGroupKind::Text) Text(bytes + 8 * i, groups_ + i);
  groups_ += whole;
  nextTrace_ = static_cast<unsigned>((nextTrace_ + whole) % traces_);
  carry_.assign(bytes + 8 * whole, bytes + size);
}

unsigned TDebugIndex::LineOfTrace(unsigned trace) const {
  return interleaved_ ? trace : header_.line;
}

uint64_t TDebugIndex::Samples() const { return groups_ / traces_ * 4; }

size_t TDebugIndex::MemoryBytes() const {
  size_t n = sizeof(*this) + Capacity(in_) + Capacity(window_) + Capacity(points_) +
             Capacity(annotations_) + Capacity(summaries_);
  for (const auto& p : points_) n += Capacity(p.window);
  for (const auto& a : annotations_) n += a.text.capacity();
  for (const auto& s : summaries_) n += s.MemoryBytes();
  return n;
}

// ---- Reading spans ---------------------------------------------------------

TDataReader TDebugIndex::Reader(uint64_t from, uint64_t to) const {
  TDataReader r;
  r.path_ = path_;
  to = std::min(to, DataBytes());
  if (from >= to) return r;
  r.start_ = split_.HeaderSize() + from;
  r.end_ = split_.HeaderSize() + to;
  const auto after =
      std::upper_bound(points_.begin(), points_.end(), r.start_,
                       [](uint64_t at, const TAccessPoint& p) { return at < p.out; });
  if (after != points_.begin()) r.point_ = *(after - 1);
  return r;
}

bool TDataReader::Read(const std::function<void(const uint8_t*, size_t)>& sink,
                       const std::atomic<bool>* stop) const {
  if (start_ >= end_) return true;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(platform::OpenFile(path_, "rb"),
                                                       std::fclose);
  TRawInflate zs;
  if (!file || !zs.ready) return false;
  z_stream& z = zs.z;
  uint64_t at = 0;
  if (point_) {
    const TAccessPoint& point = *point_;
    if (!platform::SeekFile(file.get(), point.in - (point.bits ? 1 : 0))) return false;
    if (point.bits) {
      const int c = std::getc(file.get());
      if (c == EOF) return false;
      inflatePrime(&z, point.bits, c >> (8 - point.bits));
    }
    const std::vector<uint8_t> window = Expand(point.window, point.windowSize);
    if (window.size() != point.windowSize) return false;
    inflateSetDictionary(&z, window.data(), static_cast<uInt>(window.size()));
    at = point.out;
  }
  std::vector<uint8_t> in(kInput), out(kOutput);
  while (at < end_) {
    if (stop && stop->load(std::memory_order_relaxed)) return false;
    if (z.avail_in == 0) {
      const size_t n = std::fread(in.data(), 1, in.size(), file.get());
      if (n == 0) return true;  // the indexed part ends inside a block: all of it is here
      z.next_in = in.data();
      z.avail_in = static_cast<uInt>(n);
    }
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&z, Z_NO_FLUSH);
    const uint64_t produced = out.size() - z.avail_out;
    const uint64_t a = std::max(at, start_), b = std::min(at + produced, end_);
    if (a < b) sink(out.data() + (a - at), static_cast<size_t>(b - a));
    at += produced;
    if (rc == Z_STREAM_END) return true;
    if (rc != Z_OK && rc != Z_BUF_ERROR) return false;
  }
  return true;
}

std::vector<std::vector<int16_t>> TDebugIndex::ReadSamples(uint64_t first, uint64_t count) const {
  std::vector<std::vector<int16_t>> out(traces_);
  uint64_t most = 0;
  for (unsigned t = 0; t < traces_; ++t) {
    const uint64_t has = summaries_[t].Samples();
    if (has > first) out[t].assign(static_cast<size_t>(std::min(count, has - first)), 0);
    most = std::max<uint64_t>(most, out[t].size());
  }
  if (most == 0) return out;
  count = most;
  const uint64_t from = GroupOfSample(first) * 8, to = GroupOfSample(first + count + 3) * 8;
  // Cut at the access points inside the span, on whole groups: each piece
  // inflates from its own point, the pieces side by side, so a long span
  // takes about as long as the longest piece.
  std::vector<TDataReader> pieces;
  std::vector<uint64_t> starts{from};
  uint64_t at = from;
  const uint64_t header = split_.HeaderSize();
  auto point = std::upper_bound(points_.begin(), points_.end(), header + from,
                                [](uint64_t v, const TAccessPoint& p) { return v < p.out; });
  for (; point != points_.end() && point->out < header + to; ++point) {
    const uint64_t cut = (point->out - header + 7) / 8 * 8;
    if (cut <= at || cut >= to) continue;
    pieces.push_back(Reader(at, cut));
    starts.push_back(at = cut);
  }
  pieces.push_back(Reader(at, to));
  // Each piece writes its own groups' samples: no two write one element.
  auto decode = [&](size_t k) {
    std::vector<uint8_t> carry;
    uint64_t group = starts[k] / 8;
    pieces[k].Read([&](const uint8_t* bytes, size_t size) {
      ForEachGroup(carry, bytes, size, [&](const uint8_t* g) {
        const uint64_t base = group / traces_ * 4;
        std::vector<int16_t>& trace = out[group++ % traces_];
        for (uint64_t i = 0; i < 4; ++i)
          if (base + i >= first && base + i - first < trace.size())
            trace[base + i - first] = static_cast<int16_t>(SignedSample(WordAt(g, i)));
      });
    });
  };
  std::atomic<size_t> next{1};
  auto work = [&] {
    for (size_t k; (k = next++) < pieces.size();) decode(k);
  };
  const size_t helpers = std::min<size_t>(pieces.size() - 1, kMostReadThreads);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < helpers; ++i) threads.emplace_back(work);
  decode(0);
  work();
  for (std::thread& t : threads) t.join();
  return out;
}

std::vector<TMinMax> TDebugIndex::Columns(unsigned trace,
                                          const std::vector<uint64_t>& edges) const {
  const size_t columns = edges.empty() ? 0 : edges.size() - 1;
  std::vector<TMinMax> out(columns);
  if (columns == 0 || trace >= traces_) return out;
  const TTraceSummary& summary = summaries_[trace];
  const uint64_t end = Samples(), bucket = TTraceSummary::kBucket;
  // An edge at the end takes the trace's tail: its partial bucket, and the
  // few samples it may have past the others.
  const auto whole = [&](uint64_t e) { return e % bucket == 0 || e >= end; };
  if (std::all_of(edges.begin(), edges.end(), whole)) {
    const auto of = [&](uint64_t e) { return e >= end ? summary.Buckets() : e / bucket; };
    uint64_t from = of(edges[0]);
    for (size_t c = 0; c < columns; ++c) {
      const uint64_t to = of(edges[c + 1]);
      if (to > from) out[c] = summary.Range(from, to);
      from = std::max(from, to);
    }
    return out;
  }
  std::vector<uint64_t> tail = edges;
  if (tail.back() >= end) tail.back() = std::max(tail.back(), summary.Samples());
  const auto read = ReadSamples(tail[0], tail.back() - std::min(tail.back(), tail[0]));
  return ColumnsOf(read[trace].data(), read[trace].size(), tail);
}

std::vector<TMinMax> TDebugIndex::Columns(unsigned trace, uint64_t first, uint64_t perColumn,
                                          size_t columns) const {
  std::vector<uint64_t> edges(columns + 1);
  for (size_t c = 0; c <= columns; ++c) edges[c] = first + c * perColumn;
  return Columns(trace, edges);
}

std::vector<TMinMax> ColumnsOf(const int16_t* s, size_t count, const std::vector<uint64_t>& edges) {
  const size_t columns = edges.empty() ? 0 : edges.size() - 1;
  std::vector<TMinMax> out(columns);
  // Column by column: a division per sample costs more than the scan.
  for (size_t c = 0; c < columns; ++c) {
    const size_t from = static_cast<size_t>(std::min<uint64_t>(edges[c] - edges[0], count));
    const size_t end = static_cast<size_t>(std::min<uint64_t>(edges[c + 1] - edges[0], count));
    if (from >= end) continue;
    int lo = s[from], hi = s[from];
    for (size_t i = from + 1; i < end; ++i) {
      lo = std::min<int>(lo, s[i]);
      hi = std::max<int>(hi, s[i]);
    }
    out[c].Add(lo);
    out[c].Add(hi);
  }
  return out;
}

}  // namespace qir
