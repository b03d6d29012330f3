// Debug files of the simulated box made without a transport or a clock,
// faster than real time: the box asked as the capture thread asks it, every
// reply through the level-1 deflate writer into the file, as qirtool
// capture writes it. For boxsim capture, the viewer's tests and benchmark.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "BoxDebug.h"

namespace qir::sim {

// An exchange's caller-ID burst on one line, as it comes between the rings:
// Bell 202 MDMF, or the digits in DTMF ended by the key C, as exchanges that
// send the number in DTMF do; the box reports the number it decodes from it.
struct TCallerBurst {
  int line = 1;        // 1 is the first
  uint64_t ms = 0;     // where the burst starts in the line's stream
  std::string number;  // digits
  // What the box reports instead of the number it decodes (a box that
  // heard the caller wrong); empty: the number decoded.
  std::string reported = {};
  bool dtmf = false;
};

// Sound on every line (the terminal's self-test recordings played to the
// box), from `ms` into the stream, at the stream's sample rate.
struct TLinePlayback {
  uint64_t ms = 0;
  std::vector<int16_t> sound;
};

struct TDebugCapture {
  std::string deviceName = "SIMBOX";
  int lines = 4;
  uint64_t ms = 10000;   // of the box's stream
  uint32_t pollMs = 20;  // at most; less where a reply would not hold the samples
  DebugConfig debug = [] {
    DebugConfig c;
    c.interleave = 1;
    return c;
  }();
  std::vector<TCallerBurst> calls;  // a call on a line still sounding starts after it
  std::vector<TLinePlayback> playbacks;
};

// The data bytes written after the header; 0 when the file cannot be made.
uint64_t WriteDebugCapture(const std::string& path, const TDebugCapture& capture);

}  // namespace qir::sim
