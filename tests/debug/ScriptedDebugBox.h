// A box on a test channel that answers the debug handshake and then hands
// out a fixed stream in pieces of chosen sizes, one piece per data request:
// a serial line that cuts the box's replies where it likes.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <numeric>
#include <vector>

#include "UnitDebugLogic.h"
#include "qir/test/DebugReplies.h"

namespace qir::test {

// Sizes that cut `total` bytes by `pattern`, repeated; the last one is
// short when the pattern does not fit a whole number of times.
inline std::vector<size_t> PiecesOf(size_t total, const std::vector<size_t>& pattern) {
  std::vector<size_t> pieces;
  for (size_t at = 0, k = 0; at < total; at += pieces.back(), ++k)
    pieces.push_back(std::min(pattern[k % pattern.size()], total - at));
  return pieces;
}

// `groups` groups of four words holding text lines, blank ones among them,
// between groups that carry no text; `lines` are the lines as decoded.
struct TextStream {
  explicit TextStream(size_t groups) {
    std::vector<uint16_t> sides;
    for (int n = 0;; ++n) {
      const std::string report = "L1C" + std::to_string(n) + "@";
      const std::string status = "QIR-4 up " + std::to_string(n) + " s";
      std::vector<uint16_t> block = TextSides(report + "\n\n \r\n" + status + "\n");
      block.push_back(MeasurementSide(100));
      block.push_back(0);
      if (sides.size() + block.size() > groups) break;
      sides.insert(sides.end(), block.begin(), block.end());
      lines.insert(lines.end(), {report, "", "", status});
    }
    sides.resize(groups);
    bytes = GroupsOf(sides);
  }
  std::vector<uint8_t> bytes;
  std::vector<std::string> lines;
};

class ScriptedDebugBox {
 public:
  ScriptedDebugBox(std::vector<uint8_t> stream, std::vector<size_t> pieces, uint8_t lineCount = 4)
      : stream_(std::move(stream)), pieces_(std::move(pieces)), lineCount_(lineCount) {}

  // True once every piece was read and a request came after the last one,
  // so the capture thread has decoded all of it.
  bool AllServed() const { return requests_ > pieces_.size(); }
  const std::vector<uint8_t>& Stream() const { return stream_; }

  // A channel onto this box; the box must outlive it.
  std::unique_ptr<TCDC> Channel() { return std::make_unique<TChannel>(*this); }

 private:
  class TChannel : public TCDC {
   public:
    explicit TChannel(ScriptedDebugBox& box) : box_(box) {}
    bool IsOpen() override { return open_; }
    bool Open(const std::string&, int32_t, int32_t) override { return open_ = true; }
    void Close() override { open_ = false; }
    bool Purge() override { return true; }
    int32_t Write(const uint8_t* data, int32_t count) override {
      if (!open_) return 0;
      box_.Heard(data, count);
      return count;
    }
    int32_t Read(uint8_t* buffer, int32_t count) override {
      return open_ ? box_.Take(buffer, count) : 0;
    }

   private:
    ScriptedDebugBox& box_;
    bool open_ = false;
  };

  void Heard(const uint8_t* data, int32_t count) {
    std::lock_guard<std::mutex> guard(lock_);
    if (count == 6 && data[0] == 0x34 && data[1] == 0x12) {
      const uint8_t reply[11] = {0x21, 0x43, 0x5B, 0x0D, 0x49, 0x51, lineCount_, 0, 0, 1, 0};
      pending_.assign(reply, reply + sizeof reply);
    } else if (count == 7 && data[0] == 0x78 && data[1] == 0x56) {
      const size_t n = requests_++;
      if (n >= pieces_.size()) return;
      const size_t from = std::accumulate(pieces_.begin(), pieces_.begin() + n, size_t{0});
      pending_.insert(pending_.end(), stream_.begin() + from, stream_.begin() + from + pieces_[n]);
    }
  }
  int32_t Take(uint8_t* buffer, int32_t count) {
    std::lock_guard<std::mutex> guard(lock_);
    const size_t n = std::min(pending_.size(), static_cast<size_t>(count));
    std::memcpy(buffer, pending_.data(), n);
    pending_.erase(pending_.begin(), pending_.begin() + n);
    return static_cast<int32_t>(n);
  }

  const std::vector<uint8_t> stream_;
  const std::vector<size_t> pieces_;
  const uint8_t lineCount_;
  std::mutex lock_;
  std::vector<uint8_t> pending_;
  std::atomic<size_t> requests_{0};
};

}  // namespace qir::test
