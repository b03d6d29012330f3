#include "UnitDebugIndex.h"

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

#include "RawInflate.h"
#include "UnitWorkPool.h"
#include "qir/platform/Error.h"
#include "qir/platform/File.h"

namespace qir {

namespace {

constexpr size_t kWindow = 32768;  // deflate's window: what a restart needs
constexpr size_t kInput = 65536;
constexpr size_t kOutput = 262144;
// Access points are as close as their windows allow: this share of the
// content (the summaries take under 1 % beside them), never closer than
// the least span. A read inflates on average half a span before the first
// byte it wants, and a long read is cut at the points and inflated side by
// side, so the spacing sets what a jump costs.
constexpr double kWindowShare = 0.01;
constexpr uint64_t kLeastPointSpan = uint64_t{256} << 10;

// A window kept packed: a bitmap of the bytes in use, then those bytes,
// deflated. Level 9: the bytes are few, and packing them is off the
// indexing's path. Empty when deflate fails.
std::vector<uint8_t> Pack(z_stream& packer, const std::vector<uint8_t>& window,
                          const std::vector<bool>& used) {
  std::vector<uint8_t> plain((window.size() + 7) / 8);
  for (size_t i = 0; i < window.size(); ++i)
    if (used[i]) {
      plain[i / 8] |= static_cast<uint8_t>(1 << (i % 8));
      plain.push_back(window[i]);
    }
  std::vector<uint8_t> out(deflateBound(&packer, static_cast<uLong>(plain.size())));
  deflateReset(&packer);
  packer.next_in = plain.data();
  packer.avail_in = static_cast<uInt>(plain.size());
  packer.next_out = out.data();
  packer.avail_out = static_cast<uInt>(out.size());
  if (deflate(&packer, Z_FINISH) != Z_STREAM_END) return {};
  out.resize(out.size() - packer.avail_out);
  out.shrink_to_fit();
  return out;
}

// The window again, the bytes not in use zero; empty when `packed` is not
// a packed window of `size` bytes.
std::vector<uint8_t> Unpack(const std::vector<uint8_t>& packed, size_t size) {
  const size_t bitmap = (size + 7) / 8;
  std::vector<uint8_t> plain(bitmap + size);
  uLongf n = static_cast<uLongf>(plain.size());
  if (uncompress(plain.data(), &n, packed.data(), static_cast<uLong>(packed.size())) != Z_OK ||
      n < bitmap)
    return {};
  std::vector<uint8_t> window(size);
  for (size_t i = 0, next = bitmap; i < size; ++i)
    if (plain[i / 8] >> (i % 8) & 1) {
      if (next == n) return {};
      window[i] = plain[next++];
    }
  return window;
}

template <class T>
size_t Capacity(const std::vector<T>& v) {
  return v.capacity() * sizeof(T);
}

}  // namespace

struct TDebugIndex::TZ : TRawInflate {};

struct TFileMark {
  std::optional<platform::FileIdentity> identity;  // none where the system cannot tell
  std::vector<uint8_t> head;                       // the file's first bytes, up to kMarkBytes
  // Set once the index finds the file changed: every read refuses it then,
  // as what is at the path holds other bytes than those indexed.
  std::shared_ptr<std::atomic<bool>> changed = std::make_shared<std::atomic<bool>>(false);
};

using TFile = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

namespace {

// What is compared to tell a rewrite: the first bytes and those before
// where reading goes on. A capture of the same box starts alike, but not
// for long.
constexpr size_t kMarkBytes = 4096;

// Whether the file holds `bytes` at `at`.
bool SameBytes(std::FILE* file, uint64_t at, const std::vector<uint8_t>& bytes) {
  if (bytes.empty()) return true;
  std::vector<uint8_t> now(bytes.size());
  return platform::SeekFile(file, at) &&
         std::fread(now.data(), 1, now.size(), file) == now.size() && now == bytes;
}

// The file at `path` to read again, at its start; none when it is not the
// file `mark` tells (another file was put there, or it was rewritten).
TFile OpenToRead(const std::string& path, const TFileMark* mark) {
  TFile file(platform::OpenFile(path, "rb"), std::fclose);
  if (!file || !mark) return file;
  if (mark->changed->load()) return {nullptr, std::fclose};
  if (mark->identity && platform::IdentityOfFile(file.get()) != mark->identity)
    return {nullptr, std::fclose};
  if (!SameBytes(file.get(), 0, mark->head) || !platform::SeekFile(file.get(), 0))
    return {nullptr, std::fclose};
  return file;
}

// Sets `z` to inflate from `point` on, `window` the bytes before it.
bool StartAt(std::FILE* file, z_stream& z, const TAccessPoint& point, const uint8_t* window,
             size_t size) {
  if (!platform::SeekFile(file, point.in - (point.bits ? 1 : 0))) return false;
  if (point.bits) {
    const int c = std::getc(file);
    if (c == EOF) return false;
    inflatePrime(&z, point.bits, c >> (8 - point.bits));
  }
  return inflateSetDictionary(&z, window, static_cast<uInt>(size)) == Z_OK;
}

// Inflates up to `size` bytes into `out`, fewer where the file or the
// stream ends (`ended` says which); false when it cannot.
bool InflateInto(std::FILE* file, z_stream& z, std::vector<uint8_t>& in, uint8_t* out, size_t& size,
                 bool& ended) {
  z.next_out = out;
  z.avail_out = static_cast<uInt>(size);
  ended = false;
  while (z.avail_out) {
    if (z.avail_in == 0) {
      const size_t n = std::fread(in.data(), 1, in.size(), file);
      if (n == 0) break;
      z.next_in = in.data();
      z.avail_in = static_cast<uInt>(n);
    }
    const int rc = inflate(&z, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) {
      ended = true;
      break;
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) return false;
  }
  size -= z.avail_out;
  return true;
}

// The bytes of a point's window that the content after it copies from. A copy's source does not
// depend on what the window holds, so inflating the first window's length after the point with
// windows of labels shows it: a byte that differs between two windows that
// differ everywhere is copied from the window, and the labels say from
// where. What is copied later comes from what those bytes made.
std::optional<std::vector<bool>> UsedWindow(std::FILE* file, const TAccessPoint& point,
                                            size_t size) {
  std::vector<uint8_t> low(size), notLow(size), high(size);
  for (size_t i = 0; i < size; ++i) {
    low[i] = static_cast<uint8_t>(i);
    notLow[i] = static_cast<uint8_t>(~i);
    high[i] = static_cast<uint8_t>(i >> 8);
  }
  std::vector<uint8_t> in(kInput);
  std::vector<std::vector<uint8_t>> outs;
  size_t made = kWindow;
  for (const auto* labels : {&low, &notLow, &high}) {
    TRawInflate zs;
    std::vector<uint8_t> out(kWindow);
    size_t n = kWindow;
    bool ended = false;
    // Short of a window's length only where the stream ends: what follows
    // in a file still written could copy from the rest.
    if (!zs.ready || !StartAt(file, zs.z, point, labels->data(), size) ||
        !InflateInto(file, zs.z, in, out.data(), n, ended) || (n < kWindow && !ended))
      return std::nullopt;
    made = std::min(made, n);
    outs.push_back(std::move(out));
  }
  std::vector<bool> used(size);
  for (size_t i = 0; i < made; ++i) {
    if (outs[0][i] == outs[1][i]) continue;
    const size_t from = outs[0][i] | size_t{outs[2][i]} << 8;
    if (from < size) used[from] = true;
  }
  return used;
}

}  // namespace

// Packs the access points' windows on a thread of its own, so the indexing
// does not wait for the inflating that finding their used bytes takes.
class TDebugIndex::TPacker {
 public:
  struct TDone {
    size_t point;
    std::vector<uint8_t> window;
    bool packed;
  };

  TPacker(std::string path, std::shared_ptr<const TFileMark> mark)
      : path_(std::move(path)), mark_(std::move(mark)) {
    if (deflateInit(&z_, 9) != Z_OK) throw std::bad_alloc();
  }
  ~TPacker() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    deflateEnd(&z_);
  }
  TPacker(const TPacker&) = delete;
  TPacker& operator=(const TPacker&) = delete;

  void Add(size_t index, const TAccessPoint& point) {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back({index, point});
      if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    }
    wake_.notify_one();
  }

  // The windows packed so far; with `all`, once every one added is.
  std::vector<TDone> Take(bool all) {
    std::unique_lock lock(mutex_);
    if (all) idle_.wait(lock, [this] { return jobs_.empty() && !busy_; });
    return std::move(done_);
  }

 private:
  struct TJob {
    size_t index;
    TAccessPoint point;
  };

  void Run() {
    TFile file(nullptr, std::fclose);
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
      if (stop_) return;
      TJob job = std::move(jobs_.front());
      jobs_.pop_front();
      busy_ = true;
      lock.unlock();
      if (!file) file = OpenToRead(path_, mark_.get());
      // Unread again (the file went away or is another), the window is kept whole.
      const std::vector<uint8_t>& window = job.point.window;
      const auto used = file ? UsedWindow(file.get(), job.point, window.size()) : std::nullopt;
      TDone done{job.index, Pack(z_, window, used ? *used : std::vector<bool>(window.size(), true)),
                 true};
      if (done.window.empty()) done = {job.index, window, false};  // kept as it is
      lock.lock();
      done_.push_back(std::move(done));
      busy_ = false;
      if (jobs_.empty()) idle_.notify_all();
    }
  }

  std::string path_;
  std::shared_ptr<const TFileMark> mark_;
  z_stream z_{};
  std::mutex mutex_;
  std::condition_variable wake_, idle_;
  std::deque<TJob> jobs_;
  std::vector<TDone> done_;
  bool busy_ = false;
  bool stop_ = false;
  std::thread thread_;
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
  std::string reason;
  file_ = platform::OpenRegularFile(path, reason);
  if (!file_) Fail(CannotReadMessage(path, reason));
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
  if (state_ == TState::Complete || state_ == TState::Failed || state_ == TState::Replaced)
    return state_;
  IndexMore(inputBytes);
  if (state_ != TState::Failed) PackPoints(state_ == TState::Complete);
  if (state_ == TState::Complete) {
    // Nothing more is read here: what reading took goes (a third of a MB,
    // the whole index of a short capture several times over).
    packer_.reset();
    z_.reset();
    std::vector<uint8_t>().swap(in_);
    std::vector<uint8_t>().swap(window_);
    std::fclose(file_);
    file_ = nullptr;
  }
  return state_;
}

void TDebugIndex::IndexMore(size_t inputBytes) {
  if (!mark_) mark_ = std::make_shared<TFileMark>(TFileMark{platform::IdentityOfFile(file_), {}});
  // Before reading on: what follows in another file does not continue the
  // stream read so far.
  if (Replaced()) return;
  // Back to where reading stopped, after the look at the bytes read. At
  // the end, clearing the end flag alone does not make Windows' C library
  // read what was written since; the seek does, there and here.
  std::clearerr(file_);
  if (!platform::SeekFile(file_, fileRead_)) {
    Fail("Cannot read " + path_ + ": " + platform::LastError().text);
    return;
  }
  if (state_ == TState::AtEnd) {
    state_ = TState::Reading;
    message_.clear();
  }
  z_stream& z = z_->z;
  size_t used = 0;
  bool needInput = true;
  for (;;) {
    // inflate may hold output without input; only "no progress" asks for more.
    if (z.avail_in == 0 && needInput) {
      if (used >= inputBytes) return;
      const size_t n = std::fread(in_.data(), 1, in_.size(), file_);
      if (n == 0) {
        state_ = TState::AtEnd;
        message_ = split_.Done() ? CutShortMessage() : NoHeaderMessage();
        return;
      }
      NoteRead(in_.data(), n);
      fileRead_ += n;
      used += n;
      z.next_in = in_.data();
      z.avail_in = static_cast<uInt>(n);
    }
    z.next_out = window_.data() + outAt_;
    z.avail_out = static_cast<uInt>(window_.size() - outAt_);
    // Z_BLOCK stops at every block boundary, where an access point can go;
    // it costs inflating a tenth more, so only once the next point is due.
    const int rc = inflate(&z, PointDue() ? Z_BLOCK : Z_NO_FLUSH);
    needInput = rc == Z_BUF_ERROR;
    const size_t produced = window_.size() - outAt_ - z.avail_out;
    if (produced && !split_.Feed(window_.data() + outAt_, produced)) {
      Fail(split_.Refusal());
      return;
    }
    outAt_ += produced;
    contentOut_ += produced;
    if (rc == Z_STREAM_END) {
      state_ = TState::Complete;
      if (!split_.Done()) Fail(NoHeaderMessage());
      return;
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      // Bytes that do not continue the stream may be another file's.
      if (Replaced()) return;
      Fail(DamagedMessage(fileRead_ - z.avail_in, z.msg));
      return;
    }
    MaybeAddPoint(z.data_type);
    if (pointsPacking_ < points_.size() && WindowFollows(pointsPacking_)) PackPoints(false);
    if (outAt_ == window_.size()) {
      std::memmove(window_.data(), window_.data() + outAt_ - kWindow, kWindow);
      outAt_ = kWindow;
    }
  }
}

void TDebugIndex::NoteRead(const uint8_t* bytes, size_t size) {
  if (mark_->head.size() < kMarkBytes) {
    // Readers hold the mark they were given: a longer head is a new one.
    auto mark = std::make_shared<TFileMark>(*mark_);
    mark->head.insert(mark->head.end(), bytes,
                      bytes + std::min(size, kMarkBytes - mark->head.size()));
    mark_ = std::move(mark);
  }
  if (size >= kMarkBytes) {
    tail_.assign(bytes + size - kMarkBytes, bytes + size);
  } else {
    tail_.insert(tail_.end(), bytes, bytes + size);
    if (tail_.size() > kMarkBytes)
      tail_.erase(tail_.begin(),
                  tail_.begin() + static_cast<std::ptrdiff_t>(tail_.size() - kMarkBytes));
  }
}

bool TDebugIndex::Replaced() {
  std::string why = ChangeOfFile();
  if (why.empty()) return false;
  state_ = TState::Replaced;
  message_ = std::move(why);
  mark_->changed->store(true);
  return true;
}

std::string TDebugIndex::ChangeOfFile() {
  if (mark_->identity) {
    const auto now = platform::IdentityOfPath(path_);
    if (!now) return "No file is at its path now.";
    if (*now != *mark_->identity) return "Another file is at its path now.";
  }
  // The same file, written again from its start: shorter than what was
  // read, or grown past it already with other bytes.
  std::error_code ec;
  const uint64_t size = std::filesystem::file_size(platform::FsPath(path_), ec);
  if (!ec && size < fileRead_) return "It was written again and is shorter than what was read.";
  if (!SameBytes(file_, 0, mark_->head) || !SameBytes(file_, fileRead_ - tail_.size(), tail_))
    return "It was written again from its start.";
  return {};
}

bool TDebugIndex::PointDue() const {
  // Evenly apart, as far as the packed windows' average size asks; before
  // the first is packed, as if it took a quarter of its bytes.
  const double each = pointsPacked_ ? double(packedBytes_) / double(pointsPacked_) : kWindow / 4;
  const uint64_t span = std::max(kLeastPointSpan, static_cast<uint64_t>(each / kWindowShare));
  const uint64_t last = points_.empty() ? 0 : points_.back().out;
  return contentOut_ - last >= span;
}

void TDebugIndex::MaybeAddPoint(int dataType) {
  const bool blockEnd = (dataType & 128) && !(dataType & 64);
  if (!blockEnd || !PointDue()) return;
  TAccessPoint p;
  p.in = fileRead_ - z_->z.avail_in;
  p.out = contentOut_;
  p.bits = dataType & 7;
  const size_t keep = static_cast<size_t>(std::min<uint64_t>(kWindow, contentOut_));
  p.windowSize = keep;
  p.window.assign(window_.data() + outAt_ - keep, window_.data() + outAt_);
  points_.push_back(std::move(p));
}

bool TDebugIndex::WindowFollows(size_t point) const {
  return contentOut_ >= points_[point].out + kWindow;
}

void TDebugIndex::PackPoints(bool complete) {
  for (; pointsPacking_ < points_.size() && (complete || WindowFollows(pointsPacking_));
       ++pointsPacking_) {
    if (!packer_) packer_ = std::make_unique<TPacker>(path_, mark_);
    packer_->Add(pointsPacking_, points_[pointsPacking_]);
  }
  if (!packer_) return;
  for (TPacker::TDone& done : packer_->Take(complete)) {
    TAccessPoint& p = points_[done.point];
    p.window = std::move(done.window);
    p.packed = done.packed;
    packedBytes_ += p.window.size();
    ++pointsPacked_;
  }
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
  r.mark_ = mark_;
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
  const TFile file = OpenToRead(path_, mark_.get());
  TRawInflate zs;
  if (!file || !zs.ready) return false;
  z_stream& z = zs.z;
  uint64_t at = 0;
  if (point_) {
    const TAccessPoint& point = *point_;
    const std::vector<uint8_t> window =
        point.packed ? Unpack(point.window, point.windowSize) : point.window;
    if (window.size() != point.windowSize ||
        !StartAt(file.get(), z, point, window.data(), window.size()))
      return false;
    at = point.out;
  }
  std::vector<uint8_t> in(kInput), out(kOutput);
  while (at < end_) {
    if (stop && stop->load(std::memory_order_relaxed)) return false;
    size_t produced = static_cast<size_t>(std::min<uint64_t>(out.size(), end_ - at));
    bool ended = false;
    if (!InflateInto(file.get(), z, in, out.data(), produced, ended)) return false;
    // What was indexed is no longer there: the file was cut or replaced.
    if (produced == 0) return false;
    const uint64_t a = std::max(at, start_), b = std::min(at + produced, end_);
    if (a < b) sink(out.data() + (a - at), static_cast<size_t>(b - a));
    at += produced;
  }
  return true;
}

// ---- Pieces ----------------------------------------------------------------

uint64_t TDebugIndex::PieceStart(size_t k) const {
  const uint64_t end = DataBytes() / 8;
  if (k == 0) return 0;
  if (k >= Pieces()) return end;
  const uint64_t header = split_.HeaderSize(), at = points_[k - 1].out;
  const uint64_t round = uint64_t{8} * traces_;
  // The point's first whole round: a piece holds the same samples of every trace.
  return std::min(end, (at > header ? at - header + round - 1 : 0) / round * traces_);
}

std::pair<uint64_t, uint64_t> TDebugIndex::PieceGroups(size_t k) const {
  const uint64_t a = PieceStart(k);
  return {a, std::max(a, PieceStart(k + 1))};
}

size_t TDebugIndex::PieceOf(uint64_t sample) const {
  const uint64_t group = GroupOfSample(sample);
  size_t lo = 0, hi = Pieces();  // PieceStart(lo) <= group < PieceStart(hi)
  while (hi - lo > 1) {
    const size_t mid = lo + (hi - lo) / 2;
    (PieceStart(mid) <= group ? lo : hi) = mid;
  }
  return lo;
}

// ---- Reading spans ---------------------------------------------------------

// Groups to read and the samples of them to keep: those that fall in `out`,
// whose element 0 of every trace is sample `first`.
struct TDebugIndex::TReadJob {
  TDataReader reader;
  uint64_t group = 0;
  uint64_t first = 0;
  std::vector<std::vector<int16_t>>* out = nullptr;
  // When not 0, `out` is made room for on the job's thread: these groups'
  // samples of every trace.
  uint64_t sizeToGroups = 0;
};

bool TDebugIndex::RunJobs(std::vector<TReadJob>& jobs) const {
  const unsigned traces = traces_;
  std::atomic<bool> failed{false};
  // Each job writes its own groups' samples: no two write one element.
  auto decode = [&](size_t k) {
    const TReadJob& job = jobs[k];
    std::vector<uint8_t> carry;
    unsigned trace = static_cast<unsigned>(job.group % traces);
    uint64_t base = job.group / traces * 4;  // the trace's sample of the group's first word
    const uint64_t first = job.first, groups = job.sizeToGroups;
    if (groups)
      for (unsigned t = 0; t < traces; ++t)
        (*job.out)[t].resize(static_cast<size_t>((groups / traces + (t < groups % traces)) * 4));
    const bool read = job.reader.Read([&](const uint8_t* bytes, size_t size) {
      ForEachGroup(carry, bytes, size, [&](const uint8_t* g) {
        std::vector<int16_t>& s = (*job.out)[trace];
        if (base >= first && base - first + 4 <= s.size()) {
          int16_t* into = s.data() + (base - first);
          for (size_t i = 0; i < 4; ++i) into[i] = static_cast<int16_t>(SignedSample(WordAt(g, i)));
        } else {
          for (uint64_t i = 0; i < 4; ++i)
            if (base + i >= first && base + i - first < s.size())
              s[base + i - first] = static_cast<int16_t>(SignedSample(WordAt(g, i)));
        }
        if (++trace == traces) {
          trace = 0;
          base += 4;
        }
      });
    });
    if (!read) failed = true;
  };
  TWorkPool::Shared().Run(jobs.size(), decode);
  return !failed;
}

std::optional<std::vector<std::vector<int16_t>>> TDebugIndex::ReadSamples(uint64_t first,
                                                                          uint64_t count) const {
  std::vector<std::vector<int16_t>> out(traces_);
  uint64_t most = 0;
  for (unsigned t = 0; t < traces_; ++t) {
    const uint64_t has = summaries_[t].Samples();
    if (has > first) out[t].assign(static_cast<size_t>(std::min(count, has - first)), 0);
    most = std::max<uint64_t>(most, out[t].size());
  }
  if (most == 0) return out;
  const uint64_t from = GroupOfSample(first), to = GroupOfSample(first + most + 3);
  // Cut at the pieces' starts: each part inflates from its own point, the
  // parts side by side, so a long span takes about as long as a piece.
  std::vector<TReadJob> jobs;
  for (size_t k = PieceOf(first); from < to && k < Pieces(); ++k) {
    const auto [a, b] = PieceGroups(k);
    const uint64_t at = std::max(a, from), end = std::min(b, to);
    if (at < end) jobs.push_back({Reader(at * 8, end * 8), at, first, &out});
    if (b >= to) break;
  }
  if (!RunJobs(jobs)) return std::nullopt;
  return out;
}

bool TDebugIndex::ReadPieces(const std::vector<size_t>& which,
                             std::vector<TSamplePiece>& pieces) const {
  pieces.assign(which.size(), {});
  std::vector<TReadJob> jobs;
  for (size_t i = 0; i < which.size(); ++i) {
    TSamplePiece& p = pieces[i];
    std::tie(p.firstGroup, p.endGroup) = PieceGroups(which[i]);
    p.first = p.firstGroup / traces_ * 4;
    const uint64_t groups = p.endGroup - p.firstGroup;
    p.samples.resize(traces_);
    if (groups)
      jobs.push_back(
          {Reader(p.firstGroup * 8, p.endGroup * 8), p.firstGroup, p.first, &p.samples, groups});
  }
  return RunJobs(jobs);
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
  // What the file no longer holds stays empty, not zeros.
  if (!read) return out;
  return ColumnsOf((*read)[trace].data(), (*read)[trace].size(), tail);
}

TMinMax MinMaxOf(const int16_t* s, size_t count) {
  TMinMax m;
  if (count == 0) return m;
  int lo = s[0], hi = s[0];
  for (size_t i = 1; i < count; ++i) {
    lo = std::min<int>(lo, s[i]);
    hi = std::max<int>(hi, s[i]);
  }
  m.Add(lo);
  m.Add(hi);
  return m;
}

std::vector<TMinMax> ColumnsOf(const int16_t* s, size_t count, const std::vector<uint64_t>& edges) {
  const size_t columns = edges.empty() ? 0 : edges.size() - 1;
  std::vector<TMinMax> out(columns);
  // Column by column: a division per sample costs more than the scan.
  for (size_t c = 0; c < columns; ++c) {
    const size_t from = static_cast<size_t>(std::min<uint64_t>(edges[c] - edges[0], count));
    const size_t end = static_cast<size_t>(std::min<uint64_t>(edges[c + 1] - edges[0], count));
    out[c] = MinMaxOf(s + from, end - from);
  }
  return out;
}

}  // namespace qir
