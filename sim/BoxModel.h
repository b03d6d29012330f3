// The simulated box: what a QIR box does with the bytes and line rates it
// gets, on whatever transport carries them. Thread-safe: a transport may
// call it from its own thread.
//
// Normal mode speaks the command language, but only while the line runs at
// the speed of the box's protocol (1200 for protocol 1, 115200 for all
// others); bytes at another rate are noise to the box. A line opened at
// kUpdateModeRate and then closed sends the box into update mode: it drops
// off the bus for `dropMs` and comes back under the same name. There every
// write is one record payload, acknowledged with its checksum. A line opened
// at kDebugModeRate speaks the debug exchange (BoxDebug.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BoxDebug.h"

namespace qir::sim {

inline constexpr uint32_t kUpdateModeRate = 123456789;
inline constexpr uint64_t kNever = ~uint64_t{0};

// Misbehaviour on demand. `record` counts as the update procedure does:
// 0 is the first record (the one answered with the version), 1 the record
// after it, and so on.
struct BoxFault {
  enum class Kind {
    None,
    NoReturn,         // never comes back after the mode request
    ShortFirstReply,  // first reply is 1 byte
    BadChecksum,      // wrong checksum at `record`
    LongAck,          // 3-byte answer at `record`
    Silent,           // no answer at `record`
  };
  Kind kind = Kind::None;
  int record = 0;
};

// The version text of a box with `lines` telephone lines that was never
// updated: its model name, then the factory firmware's release.
std::string FactoryVersion(int lines);  // "QIR-8L 1.20"

struct BoxConfig {
  std::string instanceId = "A1B2C3";
  std::string version = "QIR-4L 1.20";  // firmware version text, FactoryVersion(lines)
  int lines = 4;                        // telephone lines (model answer)
  int protocol = 2;                     // output protocol 1, 2, 3, 5 or 0 for automatic
  // Serial port name the in-process serial channel answers to; the pty
  // transport chooses a free one when this is empty.
  std::string port = "COM7";
  uint32_t dropMs = 1000;     // time off the bus when changing mode
  bool versionZero = true;    // first update reply ends the version with a zero byte
  uint32_t replyDelayMs = 1;  // replies become readable this long after the write
  BoxFault fault;
  DebugConfig debug;
  // The line count the model answer gives, one digit 0 to 9; -1 gives `lines`.
  int modelLines = -1;
  // Lines that do not hear FSK, or DTMF: bit n-1 stands for line n.
  uint8_t deafFsk = 0;
  uint8_t deafDtmf = 0;
};

// Bit n-1 for line n.
inline constexpr uint8_t LineBit(int line) { return static_cast<uint8_t>(1u << (line - 1)); }

enum class BoxMode { Normal, Update };
const char* ModeName(BoxMode mode);  // "normal", "update"

struct BoxStatus {
  bool present = true;
  BoxMode mode = BoxMode::Normal;  // the mode it is in, or comes back in
  std::string version;
  int protocol = 0;
  bool lineOpen = false;
  uint32_t rate = 0;
  size_t payloads = 0;
  size_t debugRequests = 0;
};

class BoxModel {
 public:
  explicit BoxModel(BoxConfig config);
  ~BoxModel();
  BoxModel(const BoxModel&) = delete;
  BoxModel& operator=(const BoxModel&) = delete;

  // The host opened the line at `rate` (serial open, or USB line coding).
  // Times are milliseconds on the transport's clock.
  void LineOpened(uint32_t rate, uint64_t now);
  // The host changed the rate of an open line.
  void LineRate(uint32_t rate, uint64_t now);
  void LineClosed(uint64_t now);
  // One host write. Transports that cannot see write boundaries (a
  // pseudo-terminal) gather bytes until the line goes quiet first.
  void Receive(const uint8_t* data, size_t size, uint64_t now);
  // Lets time pass: replies that are due become readable. Every call takes
  // the time, and the model settles what is due when it is asked, so a
  // transport need not call this; it is here for those that tick.
  void Advance(uint64_t now);
  // Bytes the box has sent that the host can read now.
  size_t TakeOutput(uint8_t* buffer, size_t max, uint64_t now);
  // False while the box is off the bus (restarting into or out of update mode).
  bool Present(uint64_t now) const;

  const BoxConfig& Config() const;

  // The box decoded a caller number on a line (1 to 8) and reports it
  // unasked. Heard only while the line is open at the box's speed.
  void ReportCaller(int line, const std::string& number, uint64_t now);
  // The computer's sound as it reaches the box's telephone lines: every
  // line decodes it (DTMF and caller-ID FSK, unless deaf to one) and a
  // number found on line n is reported as ReportCaller does.
  void Hear(const int16_t* samples, size_t count, uint32_t rate, uint64_t now);
  // The sound stopped or another starts: the lines forget what they were
  // in the middle of.
  void SoundStopped(uint64_t now);
  // Drops what has arrived and not been read (the host purged its input).
  void DropOutput(uint64_t now);
  // False while the box refuses host writes (a debug fault).
  bool AcceptsWrites(uint64_t now) const;
  // Every debug reply byte sent, with DebugConfig::keepSent.
  std::vector<uint8_t> DebugSent() const;
  // When the next queued byte becomes readable; nothing when none is queued.
  std::optional<uint64_t> NextOutputDue() const;

  std::string Version() const;
  BoxStatus Status(uint64_t now) const;
  // Every update payload received, in order, since the box was made.
  std::vector<std::vector<uint8_t>> Payloads() const;
  // The payloads from number `first` (0-based) on, appended to `out`; the
  // number received so far. A reader that keeps its place copies each
  // payload once however long the history grows.
  size_t PayloadsSince(size_t first, std::vector<std::vector<uint8_t>>& out) const;
  // Payload bytes handed out by Payloads and PayloadsSince, for the cost of
  // a reader.
  uint64_t PayloadBytesCopied() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The box's payload log as `boxsim log` shows it: one line of lower-case
// hex per payload. Appends the payloads after the first `logged` to `out`
// and moves `logged` on.
void AppendPayloadLog(const BoxModel& box, size_t& logged, std::ostream& out);

// 16-bit wrap-around sum of the first floor(L/2) little-endian halves.
uint16_t RecordChecksum(const uint8_t* payload, size_t size);

}  // namespace qir::sim
