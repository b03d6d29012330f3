// What the debug benchmarks share: box-like replies made once by the
// simulated box, a channel that answers with them, and a stream that
// drops what it gets.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "BoxDebug.h"
#include "Streams.h"
#include "UnitCDC.h"
#include "UnitDebugLogic.h"

namespace qir::bench {

inline constexpr size_t kReply = 4096;

// `count` replies of 4096 bytes of four interleaved lines, as the box sends.
inline std::vector<std::vector<uint8_t>> BoxReplies(size_t count) {
  qir::sim::DebugConfig config;
  config.burst = true;
  config.interleave = 1;
  qir::sim::BoxDebug box(config, "BENCH", 4);
  box.Start(0);
  std::vector<uint8_t> hello(6);
  const auto request = HandshakeRequest(DebugAccessValue("BENCH"));
  box.Receive(request.data(), request.size(), 0);
  std::vector<std::vector<uint8_t>> out;
  for (size_t i = 0; i < count; ++i) {
    const auto data = DataRequest(config.streamId, 0);
    out.push_back(box.Receive(data.data(), data.size(), i * 3));
  }
  return out;
}

// Answers every request at once with the next reply; after `cycles`
// requests it takes no more writes, which ends the capture loop.
class ReplayChannel : public TCDC {
 public:
  ReplayChannel(const std::vector<std::vector<uint8_t>>& replies, size_t cycles,
                double bytesPerSecond = 0)
      : replies_(replies), cycles_(cycles), pace_(bytesPerSecond) {}
  bool IsOpen() override { return true; }
  bool Open(const std::string&, int32_t, int32_t) override { return true; }
  void Close() override {}
  bool Purge() override { return true; }
  int32_t Write(const uint8_t*, int32_t count) override { return served_ < cycles_ ? count : 0; }
  int32_t Read(uint8_t* buffer, int32_t count) override {
    const std::vector<uint8_t>& r = replies_[served_ % replies_.size()];
    if (pace_ > 0) {
      // The box's full rate: the next reply is ready only when due.
      if (served_ == 0) start_ = std::chrono::steady_clock::now();
      std::this_thread::sleep_until(start_ +
                                    std::chrono::duration<double>(served_ * r.size() / pace_));
    }
    ++served_;
    const size_t n = std::min(r.size(), static_cast<size_t>(count));
    std::memcpy(buffer, r.data(), n);
    return static_cast<int32_t>(n);
  }

 private:
  const std::vector<std::vector<uint8_t>>& replies_;
  size_t cycles_;
  double pace_;
  size_t served_ = 0;
  std::chrono::steady_clock::time_point start_;
};

class NullStream : public TStream {
 public:
  int32_t Read(void*, int32_t) override { return 0; }
  int32_t Write(const void*, int32_t count) override { return count; }
};

}  // namespace qir::bench
