// The pipe policies as our libusbK keeps them, for the simulator's devices
// and the system's alike.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>

#include "libusbK.h"

namespace qir::usbk {

// A pipe's transfer time-out is kept in `timeouts` (ms, 0 without limit);
// the other policies change nothing, a one-byte flag is all they take.
// False for a policy or length we do not take.
inline bool ApplyPipePolicy(std::map<uint8_t, uint32_t>& timeouts, UCHAR pipeId, UINT type,
                            UINT length, const void* value) {
  if (type == PIPE_TRANSFER_TIMEOUT) {
    if (length != sizeof(UINT)) return false;
    UINT ms;
    std::memcpy(&ms, value, sizeof ms);
    timeouts[pipeId] = ms;
    return true;
  }
  return type >= SHORT_PACKET_TERMINATE && type <= RAW_IO && length >= 1;
}

}  // namespace qir::usbk
