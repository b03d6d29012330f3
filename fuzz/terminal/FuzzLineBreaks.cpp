// The terminal log's line-break rule over arbitrary bytes cut into reads at
// arbitrary points: however the reads fall, the log is the same, every line
// break is one CR LF, none starts the log, none follows another, and every
// other byte arrives in order.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "UnitTerminalLogic.h"

namespace {

void Check(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte chooses where the reads end.
  const uint8_t seed = data[0];
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

  qir::TLineBreaker breaker;
  std::string log;
  size_t at = 0;
  for (size_t n = 0; at < bytes.size(); ++n) {
    const size_t step = 1 + (seed * 31 + n * 7) % (1 + seed % 61);
    std::string text = breaker.Feed(bytes.substr(at, step));
    log += text;
    Check(breaker.End() == qir::LogEndOf(log));
    at += step;
  }
  Check(log == qir::LineBreakText(qir::TLogEnd::Empty, bytes));
  Check(log == qir::AppendWithLineBreaks("", bytes));

  std::string others;
  for (char c : bytes)
    if (c != '\r' && c != '\n') others.push_back(c);
  std::string kept;
  for (size_t i = 0; i < log.size(); ++i) {
    if (log[i] == '\r') {
      Check(i > 0 && i + 1 < log.size() && log[i + 1] == '\n');
      Check(log.compare(i + 2, 2, "\r\n") != 0);
      ++i;
      continue;
    }
    Check(log[i] != '\n');
    kept.push_back(log[i]);
  }
  Check(kept == others);
  return 0;
}
