// The terminal's log store and its rows.
#include "UnitTerminalLog.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace qir {

std::unique_ptr<char[]> TTerminalLog::NewChunk() {
  return std::unique_ptr<char[]>(new (std::nothrow) char[kChunkSize]);
}

TTerminalLog::TTerminalLog(TChunkSource source) : source_(source) {}

// Capacity grows by doubling, as push_back would, but ahead of the copy: a
// failed allocation then leaves the log as it was.
bool TTerminalLog::Reserve(size_t bytes) {
  const size_t checkpoints = checkpoints_.size() + bytes / kCheckpointRows + 1;
  const size_t chunks = (size_ + bytes) / kChunkSize + 1;
  try {
    if (checkpoints_.capacity() < checkpoints)
      checkpoints_.reserve(std::max(checkpoints, 2 * checkpoints_.capacity()));
    if (chunks_.capacity() < chunks) chunks_.reserve(std::max(chunks, 2 * chunks_.capacity()));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool TTerminalLog::Append(std::string_view text) {
  if (outOfMemory_) return false;
  if (text.empty()) return true;
  if (!Reserve(text.size())) {
    outOfMemory_ = true;
    return false;
  }
  size_t done = 0;
  while (done < text.size()) {
    const size_t at = size_ % kChunkSize;
    if (at == 0 && size_ / kChunkSize == chunks_.size()) {
      std::unique_ptr<char[]> chunk = source_();
      if (!chunk) {
        outOfMemory_ = true;
        break;
      }
      chunks_.push_back(std::move(chunk));
    }
    const size_t n = std::min(kChunkSize - at, text.size() - done);
    std::memcpy(chunks_.back().get() + at, text.data() + done, n);
    size_ += n;
    done += n;
  }
  CountRows();
  return !outOfMemory_;
}

void TTerminalLog::Clear() {
  std::vector<std::unique_ptr<char[]>>().swap(chunks_);
  std::vector<size_t>().swap(checkpoints_);
  size_ = 0;
  rows_ = 1;
  lastRowBegin_ = 0;
  outOfMemory_ = false;
}

std::string TTerminalLog::Bytes(size_t from, size_t to) const {
  std::string bytes;
  to = std::min(to, size_);
  if (from >= to) return bytes;
  bytes.reserve(to - from);
  while (from < to) {
    const size_t at = from % kChunkSize;
    const size_t n = std::min(kChunkSize - at, to - from);
    bytes.append(chunks_[from / kChunkSize].get() + at, n);
    from += n;
  }
  return bytes;
}

size_t TTerminalLog::FindLineFeed(size_t from, size_t to) const {
  while (from < to) {
    const size_t at = from % kChunkSize;
    const size_t n = std::min(kChunkSize - at, to - from);
    const char* chunk = chunks_[from / kChunkSize].get();
    if (const void* hit = std::memchr(chunk + at, '\n', n))
      return from + static_cast<size_t>(static_cast<const char*>(hit) - (chunk + at));
    from += n;
  }
  return to;
}

// A carriage return only ever comes just before a line feed, so a row's line
// feed, if it has one, is at most kRowLimit + 1 bytes after its start.
TTerminalLog::TRow TTerminalLog::RowFrom(size_t begin) const {
  const size_t reach = std::min(size_, begin + kRowLimit + 2);
  const size_t feed = FindLineFeed(begin, reach);
  if (feed < reach) {
    const size_t end = feed > begin && At(feed - 1) == '\r' ? feed - 1 : feed;
    if (end - begin <= kRowLimit) return {begin, end, feed + 1};
  }
  // A full row whose CR is the log's last byte: its LF may still come, so
  // the CR is held as the row's line break, and the row stays open.
  if (size_ - begin == kRowLimit + 1 && At(size_ - 1) == '\r') return {begin, size_ - 1, size_};
  if (size_ - begin > kRowLimit) return {begin, begin + kRowLimit, begin + kRowLimit};
  return {begin, size_, size_};
}

// The last row is complete once it has its line feed, or once a character
// beyond kRowLimit has started the next.
void TTerminalLog::CountRows() {
  for (;;) {
    const TRow row = RowFrom(lastRowBegin_);
    if (row.next == size_ && (row.next == row.end || At(size_ - 1) != '\n')) return;
    lastRowBegin_ = row.next;
    if (rows_ % kCheckpointRows == 0) checkpoints_.push_back(row.next);
    ++rows_;
  }
}

TTerminalLog::TRow TTerminalLog::Row(size_t index) const {
  size_t begin = index < kCheckpointRows ? 0 : checkpoints_[index / kCheckpointRows - 1];
  for (size_t skip = index % kCheckpointRows; skip > 0; --skip) begin = RowFrom(begin).next;
  return RowFrom(begin);
}

size_t TTerminalLog::MemoryUsed() const {
  return chunks_.size() * kChunkSize + chunks_.capacity() * sizeof(chunks_[0]) +
         checkpoints_.capacity() * sizeof(checkpoints_[0]) + sizeof(*this);
}

}  // namespace qir
