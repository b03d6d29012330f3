// A debug file indexed for viewing: read progressively (also while a
// capture still writes it), with per-line min/max summaries at several
// resolutions and the box's text lines at their offsets. The inflated data
// is never held whole; a span of samples is read on demand by inflating
// from the nearest access point (a deflate block boundary with its 32 KiB
// window, the method of zlib's zran example; the window keeps only the
// bytes that the blocks after it copy from).
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "UnitDebugFile.h"

namespace qir {

// Samples per second and line of the box's debug stream; the file does not
// record it.
inline constexpr uint32_t kDebugSampleRate = 8000;

struct TMinMax {
  int16_t min = std::numeric_limits<int16_t>::max();
  int16_t max = std::numeric_limits<int16_t>::min();
  bool Empty() const { return min > max; }
  void Add(int v) {
    if (v < min) min = static_cast<int16_t>(v);
    if (v > max) max = static_cast<int16_t>(v);
  }
  void Add(const TMinMax& o) {
    if (o.min < min) min = o.min;
    if (o.max > max) max = o.max;
  }
  bool operator==(const TMinMax&) const = default;
};

// The min/max summary of one line's samples: level 0 has one entry per
// kBucket samples, each level above one per kFan entries below. The samples
// after the last whole bucket are kept as one partial entry.
class TTraceSummary {
 public:
  static constexpr uint64_t kBucket = 256;
  static constexpr size_t kFan = 16;

  // The samples of `count` groups of data, `stride` bytes apart: buckets
  // hold whole groups, so only a group's fourth sample can close one.
  void AddGroups(const uint8_t* groups, size_t count, size_t stride);
  uint64_t Samples() const { return samples_; }
  // Level-0 entries, the partial one counted when there is one.
  uint64_t Buckets() const { return (samples_ + kBucket - 1) / kBucket; }
  // Min and max over level-0 entries [from, to), the partial one included
  // when `to` reaches it.
  TMinMax Range(uint64_t from, uint64_t to) const;
  size_t MemoryBytes() const;

 private:
  static void Push(std::vector<TMinMax>& level, const TMinMax& m);
  void CloseBucket();
  std::vector<std::vector<TMinMax>> levels_;
  TMinMax partial_;
  uint64_t samples_ = 0;
};

// A text line of the box, with the word offset just after its line feed's
// group and the 0-based line it speaks of ("L3C…" is line 2), -1 for none.
struct TAnnotation {
  uint64_t endWord = 0;
  int line = -1;
  std::string text;
};

// The min and max of samples [s, s + count); empty when there are none.
TMinMax MinMaxOf(const int16_t* s, size_t count);

// The min and max of each column [edges[c], edges[c + 1]) of `samples`,
// `count` of them from sample edges[0] on.
std::vector<TMinMax> ColumnsOf(const int16_t* samples, size_t count,
                               const std::vector<uint64_t>& edges);

// The line a box text speaks of: its second character, "1" for line 0.
int LineOfText(const std::string& text);

// A deflate block boundary to restart inflating at: the compressed byte at
// which the block starts (with `bits` of the byte before), the content byte
// (header included) it starts at, and the content bytes before it (up to
// 32 KiB). Once the blocks after it are read, the window keeps only the
// bytes they copy from, deflated (`packed`): most of a window is never
// copied from, and the windows are most of the index.
struct TAccessPoint {
  uint64_t in = 0;
  uint64_t out = 0;
  int bits = 0;
  std::vector<uint8_t> window;
  size_t windowSize = 0;
  bool packed = false;
};

// What tells the file indexed from another put at its path (its identity,
// its first bytes), so a read that opens it again reads the same file.
struct TFileMark;

// What reading data bytes [from, to) of a file takes, copied from its index:
// it reads on any thread while the index goes on growing on its own.
class TDataReader {
 public:
  // `sink` gets the bytes in pieces. False when the file cannot be read
  // again (it is gone, or its path names another file or other bytes now),
  // or when `stop` became true on the way.
  bool Read(const std::function<void(const uint8_t*, size_t)>& sink,
            const std::atomic<bool>* stop = nullptr) const;

 private:
  friend class TDebugIndex;
  std::string path_;
  std::shared_ptr<const TFileMark> mark_;
  uint64_t start_ = 0, end_ = 0;  // content bytes
  std::optional<TAccessPoint> point_;
};

// Samples of every trace from one piece of the data (see TDebugIndex::Pieces).
struct TSamplePiece {
  uint64_t firstGroup = 0, endGroup = 0;      // the data's groups it holds
  uint64_t first = 0;                         // the sample of every trace it starts at
  std::vector<std::vector<int16_t>> samples;  // per trace
};

class TDebugIndex : private TDebugFileVisitor {
 public:
  enum class TState {
    Reading,   // more of the file is there to read
    AtEnd,     // all the file's bytes are read, its stream is not finished (cut short, or
               // still being written)
    Complete,  // the stream's final block was read
    Failed,    // unreadable, damaged or no header: Message() says which
    Replaced,  // the path no longer names the file read (another file is there, or
               // none, or it was rewritten): what was read is kept, nothing more is
               // read; Message() says which
  };

  // Opens the file; Step reads it. State Failed when it cannot be opened.
  explicit TDebugIndex(const std::string& path);
  ~TDebugIndex() override;
  TDebugIndex(const TDebugIndex&) = delete;
  TDebugIndex& operator=(const TDebugIndex&) = delete;

  // Reads and indexes up to `inputBytes` more of the file. At AtEnd it tries
  // again, so a file that grows is followed; first it makes sure the path
  // still names the file read, with the bytes read, else it is Replaced.
  TState Step(size_t inputBytes);
  TState State() const { return state_; }
  // Why the file ended as it did: a cut file's, a damaged one's, ...; empty
  // while reading and when complete.
  const std::string& Message() const { return message_; }

  bool HaveHeader() const { return split_.Done(); }
  const TDebugFileHeader& Header() const { return header_; }
  // Traces: one per line when the lines are interleaved, else the selected
  // line alone. The groups turn through the traces over the whole file,
  // which is the box's turn in each reply while every reply holds whole
  // rounds (DebugFormat.h, "Replies").
  unsigned Traces() const { return traces_; }
  unsigned LineOfTrace(unsigned trace) const;
  // Samples every trace has (whole rounds through the lines); a trace
  // may have up to 4 more.
  uint64_t Samples() const;
  const TTraceSummary& Summary(unsigned trace) const { return summaries_[trace]; }
  const std::vector<TAnnotation>& Annotations() const { return annotations_; }
  // The sample of a trace at which a word of the data falls.
  uint64_t SampleOfWord(uint64_t word) const { return word / 4 / traces_ * 4 + word % 4; }
  // The first group holding sample `sample` of any trace.
  uint64_t GroupOfSample(uint64_t sample) const { return sample / 4 * traces_; }

  uint64_t FileBytesRead() const { return fileRead_; }
  uint64_t FileSize() const;
  // Data bytes inflated so far (after the header).
  uint64_t DataBytes() const { return split_.DataBytes(); }
  // What the index holds: summaries, access points, text.
  size_t MemoryBytes() const;

  // Inflates the data bytes [from, to) (clipped to what is indexed) from the
  // nearest access point; `sink` gets them in pieces. False when the file
  // cannot be read again.
  bool ReadData(uint64_t from, uint64_t to,
                const std::function<void(const uint8_t*, size_t)>& sink) const {
    return Reader(from, to).Read(sink);
  }
  // The same read, to run later or on another thread.
  TDataReader Reader(uint64_t from, uint64_t to) const;
  // Samples [first, first + count) of every trace, clipped to what each
  // has; none when the file cannot be read again.
  std::optional<std::vector<std::vector<int16_t>>> ReadSamples(uint64_t first,
                                                               uint64_t count) const;
  // The data falls in pieces that inflate on their own: from its start,
  // and from each access point's first whole round through the traces, to
  // the next piece. A piece holds the same samples of every trace; the
  // last one grows with the file.
  size_t Pieces() const { return points_.size() + 1; }
  // Piece k's groups [first, end).
  std::pair<uint64_t, uint64_t> PieceGroups(size_t k) const;
  // The piece that holds sample `sample` of the traces.
  size_t PieceOf(uint64_t sample) const;
  // Reads the pieces `which`, side by side. False when the file cannot be
  // read again (what could not be read is then 0).
  bool ReadPieces(const std::vector<size_t>& which, std::vector<TSamplePiece>& pieces) const;
  // The min and max of each column [edges[c], edges[c + 1]) of a trace:
  // from the summaries when every edge is a bucket's start or at the end of
  // the samples (the trace's last partial bucket then counts in), else from
  // the samples.
  std::vector<TMinMax> Columns(unsigned trace, const std::vector<uint64_t>& edges) const;

 private:
  struct TZ;

  void Header(const TDebugFileHeader& header) override;
  void Data(const uint8_t* bytes, size_t size) override;
  void Text(const uint8_t* group, uint64_t index);  // a text group
  void Fail(std::string message);
  class TPacker;
  struct TReadJob;
  uint64_t PieceStart(size_t k) const;
  bool RunJobs(std::vector<TReadJob>& jobs) const;

  void IndexMore(size_t inputBytes);
  // Keeps the first and the last bytes read, to tell a rewrite by.
  void NoteRead(const uint8_t* bytes, size_t size);
  // Why the path no longer names the file read with the bytes read; empty
  // while it does.
  std::string ChangeOfFile();
  // Replaced, with the reason, when the file changed so; true then.
  bool Replaced();
  void MaybeAddPoint(int dataType);
  bool PointDue() const;
  // Whether a window's length of content follows point `point`: all its
  // window's used bytes can then be found.
  bool WindowFollows(size_t point) const;
  // Hands the packer the points whose window the blocks after them have
  // shown, and takes back the packed windows (all of them once `complete`).
  void PackPoints(bool complete);

  std::string path_;
  std::FILE* file_ = nullptr;
  std::unique_ptr<TZ> z_;
  TState state_ = TState::Reading;
  std::string message_;
  TDebugHeaderSplitter split_{*this};
  TDebugFileHeader header_;
  bool interleaved_ = false;
  unsigned traces_ = 1;
  std::vector<TTraceSummary> summaries_;
  std::vector<TAnnotation> annotations_;
  TDebugTextDecoder decoder_{0, true};
  std::vector<uint8_t> carry_;
  uint64_t groups_ = 0;
  unsigned nextTrace_ = 0;  // groups_ % traces_, kept without dividing
  std::vector<uint8_t> in_, window_;
  size_t outAt_ = 0;  // next output position in window_
  uint64_t contentOut_ = 0;
  uint64_t fileRead_ = 0;
  std::vector<TAccessPoint> points_;
  size_t pointsPacking_ = 0;  // points_ before this are with the packer or packed
  size_t pointsPacked_ = 0;
  uint64_t packedBytes_ = 0;
  std::unique_ptr<TPacker> packer_;
  std::shared_ptr<const TFileMark> mark_;
  std::vector<uint8_t> tail_;  // the last bytes read
};

}  // namespace qir
