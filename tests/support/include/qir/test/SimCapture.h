// Debug files of the simulated box made without a transport or a clock:
// the box asked as the capture thread asks it, every reply through the
// level-1 deflate writer into the file, as qirtool capture writes it.
#pragma once

#include <cstdint>
#include <string>

namespace qir::test {

struct TSimCapture {
  std::string deviceName = "SIMBOX";
  int lines = 4;
  bool interleave = true;
  uint64_t ms = 10000;  // of the box's stream
  uint32_t pollMs = 20;
  uint32_t sampleRate = 8000;
};

// The data bytes written after the header; 0 when the file cannot be made.
uint64_t WriteSimCapture(const std::string& path, const TSimCapture& capture);

}  // namespace qir::test
