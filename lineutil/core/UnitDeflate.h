// The deflate writer: a write-only stream that compresses what it takes into
// one raw deflate stream (no zlib or gzip wrapping, no checksum) and passes
// the result to a file stream in whole 65536-byte blocks.
//
// What it takes is gathered and handed to deflate 65536 bytes at a time, so
// zlib runs over a large piece with its tables warm instead of over every
// 4 KiB reply. Without a flush deflate's output does not depend on how its
// input is split, so the file is the same byte for byte.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>

#include "Streams.h"

namespace qir {

// deflate reported a failure: "Error %d during zip/deflate process".
class EDeflateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TDeflateWriter : public TStream {
 public:
  static constexpr int32_t kBufferSize = 65536;
  // Input gathered before deflate runs.
  static constexpr int32_t kGatherSize = 65536;

  // Writes into `target`, which it does not own and which must outlive it.
  TDeflateWriter(TStream& target, int level);
  // Finishes the stream unless Finish has run; errors are dropped here.
  ~TDeflateWriter() override;
  TDeflateWriter(const TDeflateWriter&) = delete;
  TDeflateWriter& operator=(const TDeflateWriter&) = delete;

  // Nothing to read: always 0.
  int32_t Read(void* buffer, int32_t count) override { return 0; }
  // count taken, or 0 for count <= 0 or a state that did not initialise.
  // Deflate runs when kGatherSize bytes are gathered. Raises
  // EDeflateError, EWriteError when the target refuses a block, or
  // std::bad_alloc. After a refused block the writer writes nothing more,
  // so the file keeps a clean prefix of the stream.
  int32_t Write(const void* buffer, int32_t count) override;
  // Hands what is gathered to deflate now (no flush: the stream is the
  // same), so a slow capture's blocks still reach the file in good time.
  // Raises as Write does.
  void Compress();
  // Seek(0, Current): the number of bytes taken in so far; -1 otherwise.
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;

  // Compresses what is gathered, ends the deflate stream and writes the
  // rest to the target. Raises as Write does; runs once.
  void Finish();
  // The target refused a block, or deflate failed.
  bool Failed() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qir
