#include "UnitDeflate.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace qir {

namespace {

constexpr int kRawWindowBits = -15;
constexpr int kMemoryLevel = 8;

[[noreturn]] void RaiseDeflate(int code) {
  if (code == Z_MEM_ERROR) throw std::bad_alloc();
  throw EDeflateError("Error " + std::to_string(code) + " during zip/deflate process");
}

}  // namespace

struct TDeflateWriter::Impl {
  TStream& target;
  z_stream z{};
  bool ready = false;
  bool finished = false;
  bool failed = false;
  std::vector<uint8_t> buffer = std::vector<uint8_t>(kBufferSize);
  std::vector<uint8_t> gather = std::vector<uint8_t>(kGatherSize);
  int32_t gathered = 0;
  uint64_t taken = 0;

  explicit Impl(TStream& t) : target(t) {}

  void Restart() {
    z.next_out = buffer.data();
    z.avail_out = kBufferSize;
  }

  // A refused block ends all writing: what is on disk stays a clean prefix.
  void Emit(int32_t size) {
    if (size <= 0) return;
    try {
      target.WriteBuffer(buffer.data(), size);
    } catch (...) {
      failed = true;
      throw;
    }
  }

  void Check(int code) {
    if (code < 0 && code != Z_BUF_ERROR) {
      failed = true;
      RaiseDeflate(code);
    }
  }

  // Runs deflate without flushing until all of `input` is consumed,
  // writing each output block as it fills.
  void Deflate(const uint8_t* input, int32_t size) {
    z.next_in = const_cast<Bytef*>(input);
    z.avail_in = static_cast<uInt>(size);
    while (z.avail_in > 0) {
      Check(deflate(&z, Z_NO_FLUSH));
      if (z.avail_out == 0) {
        Emit(kBufferSize);
        Restart();
      }
    }
  }

  void DeflateGathered() {
    const int32_t size = gathered;
    gathered = 0;
    if (size > 0) Deflate(gather.data(), size);
  }
};

TDeflateWriter::TDeflateWriter(TStream& target, int level) : impl_(std::make_unique<Impl>(target)) {
  Impl& m = *impl_;
  m.ready = deflateInit2(&m.z, level, Z_DEFLATED, kRawWindowBits, kMemoryLevel,
                         Z_DEFAULT_STRATEGY) == Z_OK;
  m.Restart();
}

TDeflateWriter::~TDeflateWriter() {
  try {
    Finish();
  } catch (...) {
    // Destruction cannot report; Finish has marked the writer failed.
  }
  if (impl_->ready) deflateEnd(&impl_->z);
}

int32_t TDeflateWriter::Write(const void* buffer, int32_t count) {
  Impl& m = *impl_;
  if (count <= 0 || !m.ready || m.failed || m.finished) return 0;
  const auto* in = static_cast<const uint8_t*>(buffer);
  int32_t left = count;
  while (left > 0) {
    // A piece as large as the gather goes to deflate as it is.
    if (m.gathered == 0 && left >= kGatherSize) {
      m.Deflate(in, left);
      break;
    }
    const int32_t take = std::min(left, kGatherSize - m.gathered);
    std::memcpy(m.gather.data() + m.gathered, in, static_cast<size_t>(take));
    m.gathered += take;
    in += take;
    left -= take;
    if (m.gathered == kGatherSize) m.DeflateGathered();
  }
  m.taken += static_cast<uint64_t>(count);
  return count;
}

void TDeflateWriter::Compress() {
  Impl& m = *impl_;
  if (!m.ready || m.failed || m.finished) return;
  m.DeflateGathered();
}

int64_t TDeflateWriter::Seek(int64_t offset, TSeekOrigin origin) {
  if (offset == 0 && origin == TSeekOrigin::Current) return static_cast<int64_t>(impl_->taken);
  return -1;
}

void TDeflateWriter::Finish() {
  Impl& m = *impl_;
  if (!m.ready || m.finished || m.failed) return;
  m.DeflateGathered();
  m.finished = true;
  m.z.avail_in = 0;
  for (;;) {
    const int code = deflate(&m.z, Z_FINISH);
    m.Check(code);
    if (code == Z_STREAM_END || m.z.avail_out > 0) break;
    m.Emit(kBufferSize);
    m.Restart();
  }
  m.Emit(kBufferSize - static_cast<int32_t>(m.z.avail_out));
}

bool TDeflateWriter::Failed() const { return impl_->failed; }

}  // namespace qir
