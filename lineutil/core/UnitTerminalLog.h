// The terminal's log as it is kept: the received bytes after the line-break
// rule (Windows-1252, one byte each, line breaks as CR LF) in fixed chunks,
// and the rows a view shows them in. A row ends after a line feed or after
// kRowLimit characters; only every kCheckpointRows-th row's start is
// stored, the rows between are found again by scanning, so the whole costs
// little more than one byte per byte however short the lines are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qir {

class TTerminalLog {
 public:
  // Characters a row shows at most; a longer line goes on in the next row.
  static constexpr size_t kRowLimit = 1024;
  static constexpr size_t kChunkSize = 64 * 1024;
  static constexpr size_t kCheckpointRows = 32;

  // Hands out a chunk of kChunkSize bytes; null when memory ran short.
  using TChunkSource = std::unique_ptr<char[]> (*)();
  static std::unique_ptr<char[]> NewChunk();

  explicit TTerminalLog(TChunkSource source = NewChunk);

  // Adds text at the end. False when memory ran short: what did not fit is
  // dropped, and so is everything after it until Clear.
  bool Append(std::string_view text);
  void Clear();
  bool OutOfMemory() const { return outOfMemory_; }

  size_t Size() const { return size_; }
  bool Empty() const { return size_ == 0; }
  char At(size_t offset) const { return chunks_[offset / kChunkSize][offset % kChunkSize]; }
  // The bytes from `from` to `to`, as kept.
  std::string Bytes(size_t from, size_t to) const;
  std::string Text() const { return Bytes(0, size_); }

  // A row: its characters are [begin, end), its line break (if any) runs
  // up to next, where the following row begins.
  struct TRow {
    size_t begin = 0, end = 0, next = 0;
  };
  // At least one: an empty log, and a log that ends with a line break, end
  // with an empty row.
  size_t Rows() const { return rows_; }
  TRow Row(size_t index) const;
  // The row that begins at `begin` (the `next` of the row before it).
  TRow RowFrom(size_t begin) const;

  // Memory held, chunks and row index, for the benchmark.
  size_t MemoryUsed() const;

 private:
  // Room in the two vectors for `bytes` more, so that adding them cannot throw.
  bool Reserve(size_t bytes);
  void CountRows();
  size_t FindLineFeed(size_t from, size_t to) const;

  TChunkSource source_;
  std::vector<std::unique_ptr<char[]>> chunks_;
  // Start of row (k + 1) * kCheckpointRows; the first rows start at 0.
  std::vector<size_t> checkpoints_;
  size_t size_ = 0;
  size_t rows_ = 1;
  size_t lastRowBegin_ = 0;
  bool outOfMemory_ = false;
};

}  // namespace qir
