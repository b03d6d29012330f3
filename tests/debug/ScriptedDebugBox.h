// A box on a test channel that answers the debug handshake and then each
// data request with the next of a list of replies, which the channel's
// reads hand out in pieces of chosen sizes: a USB transfer gives a reply
// whole, a serial read what has arrived of it.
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

// `bytes` cut into pieces of the given sizes.
inline std::vector<std::vector<uint8_t>> Cut(const std::vector<uint8_t>& bytes,
                                             const std::vector<size_t>& sizes) {
  std::vector<std::vector<uint8_t>> out;
  size_t at = 0;
  for (size_t n : sizes) {
    out.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                     bytes.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
  }
  return out;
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

// The box's five reports, one reply each; the second reply is 4 bytes past
// whole groups.
inline std::vector<std::vector<uint8_t>> FiveReports() {
  std::vector<std::vector<uint8_t>> replies;
  for (const char* report : {"L1C1111", "L1D2222", "L1Q3333", "L1R4444", "L1X5555"}) {
    std::vector<uint16_t> sides = TextSides(std::string(report) + "\n");
    sides.push_back(MeasurementSide(100));
    replies.push_back(GroupsOf(sides));
  }
  replies[1].insert(replies[1].end(), {0x00, 0x08, 0x00, 0x08});
  return replies;
}

// What the capture shows of them: all but the second.
inline const std::vector<std::string> kFiveReportsShown = {"L1C1111", "L1Q3333", "L1R4444",
                                                           "L1X5555"};

struct DebugScript {
  DebugScript(std::vector<std::vector<uint8_t>> replies, std::vector<size_t> reads = {},
              bool serial = false)
      : replies(std::move(replies)), reads(std::move(reads)), serial(serial) {}
  std::vector<std::vector<uint8_t>> replies;  // one per data request; none after the last
  // What successive reads return at most, repeated over the whole capture;
  // empty: all that has arrived (a USB transfer is one reply).
  std::vector<size_t> reads;
  bool serial = false;  // the channel is a COM port
  uint8_t lineCount = 4;
  uint8_t interleave = 0;  // handshake reply byte 10
};

class ScriptedDebugBox {
 public:
  explicit ScriptedDebugBox(DebugScript script) : script_(std::move(script)) {}
  // The stream cut into replies of the given sizes, each read whole.
  ScriptedDebugBox(const std::vector<uint8_t>& stream, const std::vector<size_t>& replies)
      : script_(Cut(stream, replies)) {}

  // True once every reply was read and a request came after that, so the
  // capture thread has decoded all of it.
  bool AllServed() const { return served_; }
  // The replies one after the other.
  std::vector<uint8_t> Stream() const {
    std::vector<uint8_t> all;
    for (const auto& r : script_.replies) all.insert(all.end(), r.begin(), r.end());
    return all;
  }

  // A channel onto this box; the box must outlive it.
  std::unique_ptr<TCDC> Channel() { return std::make_unique<TChannel>(*this); }

 private:
  class TChannel : public TCDC {
   public:
    explicit TChannel(ScriptedDebugBox& box) : box_(box) {}
    bool IsOpen() override { return open_; }
    bool IsCOMPort() const override { return box_.script_.serial; }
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
      const uint8_t reply[11] = {
          0x21, 0x43, 0x5B, 0x0D, 0x49, 0x51, script_.lineCount, 0, 0, 1, script_.interleave};
      pending_.assign(reply, reply + sizeof reply);
    } else if (count == 7 && data[0] == 0x78 && data[1] == 0x56) {
      const size_t n = requests_++;
      if (n >= script_.replies.size()) {
        served_ = served_ || pending_.empty();
        return;
      }
      pending_.insert(pending_.end(), script_.replies[n].begin(), script_.replies[n].end());
    }
  }
  int32_t Take(uint8_t* buffer, int32_t count) {
    std::lock_guard<std::mutex> guard(lock_);
    size_t n = std::min(pending_.size(), static_cast<size_t>(count));
    if (!script_.reads.empty() && n > 0 && requests_ > 0)
      n = std::min(n, script_.reads[reads_++ % script_.reads.size()]);
    std::memcpy(buffer, pending_.data(), n);
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
    return static_cast<int32_t>(n);
  }

  const DebugScript script_;
  std::mutex lock_;
  std::vector<uint8_t> pending_;
  size_t requests_ = 0;
  size_t reads_ = 0;
  std::atomic<bool> served_{false};
};

}  // namespace qir::test
