// Arbitrary bytes as a debug file through qirtool decode's reader and
// analysis: every input ends with one of the named ends, never a crash or
// an endless loop.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "UnitDebugFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qir::TDebugAnalysis analysis;
  uint64_t groups = 0;
  analysis.onGroup = [&](const qir::TGroupRow& row) {
    if (row.wordOffset != groups * 4) std::abort();
    ++groups;
  };
  const qir::TReadResult r = qir::ReadDebugBytes(data, size, analysis);
  if (r.end != qir::TFileEnd::Complete && r.message.empty()) std::abort();
  if (analysis.groups != groups || analysis.groups * 8 > r.dataBytes) std::abort();
  return 0;
}
