// Debug files made in memory, as the capture writes them: a stream that
// keeps what is written, content deflated into a whole file, and a whole
// file inflated back.
#pragma once

#include <cstdint>
#include <vector>

#include "Streams.h"
#include "UnitDeflate.h"

namespace qir::test {

class MemoryStream : public TStream {
 public:
  std::vector<uint8_t> bytes;
  int32_t Read(void*, int32_t) override { return 0; }
  int32_t Write(const void* b, int32_t n) override {
    bytes.insert(bytes.end(), static_cast<const uint8_t*>(b), static_cast<const uint8_t*>(b) + n);
    return n;
  }
};

// The whole file the deflate writer makes of `content`.
inline std::vector<uint8_t> Deflated(const std::vector<uint8_t>& content) {
  MemoryStream out;
  {
    TDeflateWriter w(out, 1);
    w.Write(content.data(), static_cast<int32_t>(content.size()));
  }
  return out.bytes;
}

// The content of a raw deflate stream. False when it is not one complete
// stream.
bool InflateRaw(const std::vector<uint8_t>& compressed, std::vector<uint8_t>& out);

}  // namespace qir::test
