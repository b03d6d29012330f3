// Arbitrary handshake replies: valid exactly by the rule, flags built from
// bytes 9 and 10 only.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "UnitDebugLogic.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int32_t n = static_cast<int32_t>(std::min<size_t>(size, 64));
  const auto reply = qir::ParseHandshakeReply(data, n);
  const bool valid = n >= 11 && data[0] == 0x21 && data[1] == 0x43 && data[6] != 0;
  if (reply.has_value() != valid) std::abort();
  if (reply && (reply->optionFlags & ~0x0005) != 0) std::abort();
  if (reply && reply->lineCount != data[6]) std::abort();
  return 0;
}
