// A raw deflate stream being inflated (no zlib or gzip wrapping): zlib's
// state, set up with the holder and freed with it.
#pragma once

#include <zlib.h>

namespace qir {

struct TRawInflate {
  z_stream z{};
  bool ready = false;  // false when zlib could not set the state up
  TRawInflate() { ready = inflateInit2(&z, -15) == Z_OK; }
  ~TRawInflate() {
    if (ready) inflateEnd(&z);
  }
  TRawInflate(const TRawInflate&) = delete;
  TRawInflate& operator=(const TRawInflate&) = delete;
};

}  // namespace qir
