// The box's debug mode: on a line opened at 2000000 the box answers the
// debug handshake (only with the access value of its own device name) and
// then every data request with sample words of its lines, its text folded
// into the words' top nibbles. A reply holds whole groups, and with
// interleaved lines whole rounds of a group per line (the rule the file's
// readers rely on, UnitDebugLogic.h), unless a fault says otherwise. Used
// by BoxModel under its lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace qir::sim {

inline constexpr uint32_t kDebugModeRate = 2000000;

// Misbehaviour of the debug exchange, from data request `after` on (0 is
// the first request).
struct DebugFault {
  enum class Kind {
    None,
    OddReplies,    // replies 3 bytes short of whole groups
    Silent,        // requests get no reply
    RefuseWrites,  // the box takes no more host writes
    Unplug,        // the box leaves the bus
  };
  Kind kind = Kind::None;
  int after = 0;
};

struct DebugConfig {
  uint32_t streamId = 0x51490D5Bu;
  int lineCount = -1;          // lines the handshake reports; -1: the box's lines
  uint8_t optionByte = 1;      // handshake reply byte 9
  uint8_t interleave = 0;      // handshake reply byte 10
  uint32_t sampleRate = 8000;  // samples per second and line
  bool burst = false;          // every request gets a full reply at once
  size_t maxReply = 4096;      // bytes of one reply at most (whole rounds: 4080 for 3 lines)
  bool keepSent = false;       // keep every data reply byte for SentBytes()
  // The status lines include a caller report of the test number now and
  // then; off where the reports must follow what the lines heard.
  bool statusReports = true;
  DebugFault fault;
};

class BoxDebug {
 public:
  BoxDebug(DebugConfig config, std::string deviceName, int lines);

  // The line was opened at the debug rate, or left it.
  void Start(uint64_t now);
  void Stop();
  bool Active() const { return active_; }

  // One host write, in whole or in parts; the bytes the box answers.
  std::vector<uint8_t> Receive(const uint8_t* data, size_t size, uint64_t now);
  // The box reports a text line (a caller report, a status line); the line
  // feed is added.
  void QueueText(const std::string& line);
  // Sound on the telephone lines (the computer's playback): every line's
  // samples carry it on top of the line noise, at the stream's sample rate.
  void Hear(const int16_t* samples, size_t count, uint32_t rate);
  // Sound on one line alone (1 is the first), such as an exchange's
  // caller-ID burst: it starts with that line's next sample.
  void HearOn(int line, const int16_t* samples, size_t count, uint32_t rate);
  // Samples made so far on a line (1 is the first) since Start.
  uint64_t LineSamples(int line) const;

  bool RefusesWrites() const { return FaultActive(DebugFault::Kind::RefuseWrites); }
  // True once, after the request at which the box leaves the bus (it does
  // so once).
  bool TakeUnplug() { return std::exchange(unplugNow_, false); }
  size_t Requests() const { return requests_; }
  bool HandshakeDone() const { return handshaken_; }
  const std::vector<uint8_t>& SentBytes() const { return sent_; }
  const DebugConfig& Config() const { return config_; }

 private:
  bool FaultActive(DebugFault::Kind kind) const {
    return config_.fault.kind == kind && requests_ >= static_cast<size_t>(config_.fault.after);
  }
  int StreamLines() const;
  std::vector<uint8_t> Handshake(const uint8_t* message);
  std::vector<uint8_t> Reply(uint8_t line, uint64_t now);
  void StatusText(uint64_t now);
  uint16_t NextSide(int line);
  uint16_t Sample(int line);

  const DebugConfig config_;
  const std::string deviceName_;
  const int lines_;
  bool active_ = false;
  bool handshaken_ = false;
  bool unplugged_ = false;
  bool unplugNow_ = false;
  std::vector<uint8_t> pending_;
  size_t requests_ = 0;
  uint64_t lastReply_ = 0;
  double owedWords_ = 0;
  uint64_t nextStatus_ = 0;
  uint64_t startedAt_ = 0;
  unsigned statusCount_ = 0;
  std::deque<char> text_;
  uint64_t groups_ = 0;
  std::vector<uint64_t> phase_;
  std::vector<std::deque<int16_t>> heard_;  // per line, at the sample rate
  std::vector<uint64_t> heardPhase_;        // per line, of the sound's rate against the sample rate
  uint32_t noise_ = 0x2545F491u;
  std::vector<uint8_t> sent_;
};

}  // namespace qir::sim
