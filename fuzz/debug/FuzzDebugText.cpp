// Arbitrary data replies through the text decoder: the first byte picks the
// line, the filter and where the input is cut into replies.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "DebugFormat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t line = data[0] & 7;
  const bool allLines = data[0] & 8;
  const size_t cut = 1 + data[1] % 64;
  qir::TDebugTextDecoder decoder(line, allLines);
  for (size_t at = 2; at < size; at += cut * 8 / 2) {
    const size_t n = std::min(size - at, cut * 8 / 2);
    decoder.Decode(data + at, static_cast<int32_t>(n), [&](std::string&& text, int32_t end) {
      // A line feed's group ends inside this reply, on a group boundary of
      // the whole stream.
      if (end <= 0 || static_cast<size_t>(end) > n || (at - 2 + end) % 8 != 0) std::abort();
      for (char c : text)
        if (c == '\n' || static_cast<unsigned char>(c) > 127) std::abort();
    });
  }
  return 0;
}
