// The debug capture without a window: the box's binary debug exchange, the
// text decoder, the line queue, the capture thread and the session the
// debug window (and the console tool) drive.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "UnitCDC.h"
#include "UnitDeflate.h"
#include "UnitMainLogic.h"  // AdminMode, ChannelFactory

namespace qir {

// ---- The exchange ----------------------------------------------------------

inline constexpr int32_t kDebugRate = 2000000;
inline constexpr int32_t kDebugTimeoutSerial = 0;
inline constexpr int32_t kDebugTimeoutUsb = 300;
inline constexpr uint16_t kHandshakeTag = 0x1234;
inline constexpr uint16_t kHandshakeReplyTag = 0x4321;
inline constexpr uint16_t kDataRequestTag = 0x5678;
inline constexpr int32_t kHandshakeReplyMax = 64;
inline constexpr int32_t kCaptureReadSize = 4096;
inline constexpr int32_t kPreviewReadSize = 2048;
inline constexpr uint32_t kHandshakeWait = 200;
inline constexpr uint32_t kSerialCaptureWait = 5;
inline constexpr uint32_t kSerialPreviewWait = 50;
// The longest the capture lets received data wait before deflate sees it.
inline constexpr uint32_t kCaptureCompressInterval = 100;

// Option flags: bit 0 from reply byte 9, bit 2 (line interleave) from byte 10.
inline constexpr uint16_t kOptionBit0 = 0x0001;
inline constexpr uint16_t kOptionInterleave = 0x0004;

// The weighted sum of the name's bytes with the shared constants of the
// settings module; 32-bit wrapping.
uint32_t DebugAccessValue(const std::string& deviceName);

std::array<uint8_t, 6> HandshakeRequest(uint32_t accessValue);
std::array<uint8_t, 7> DataRequest(uint32_t streamId, uint8_t line);

struct THandshakeReply {
  uint32_t streamId = 0;
  uint8_t lineCount = 0;
  uint16_t optionFlags = 0;
};

// Valid only with 11 bytes or more, tag 0x4321 and a line count other than 0.
std::optional<THandshakeReply> ParseHandshakeReply(const uint8_t* reply, int32_t size);

// What the debug procedures need from the window that runs them.
class TDebugHost {
 public:
  virtual ~TDebugHost() = default;
  // Lets pending window messages run once.
  virtual void ProcessMessages() = 0;
};

// Purge, the request with the name's access value, 200 ms, one message
// pump, a read of up to 64 bytes. Nothing when the box does not answer.
std::optional<THandshakeReply> DebugHandshake(TCDC& channel, const std::string& deviceName,
                                              TDebugHost& host);

// ---- Reply layout ----------------------------------------------------------

inline uint16_t WordAt(const uint8_t* reply, size_t word) {
  return static_cast<uint16_t>(reply[2 * word] | reply[2 * word + 1] << 8);
}
// The signed sample of a word: its low 12 bits less the zero level 2048.
inline int SignedSample(uint16_t word) { return (word & 0x0FFF) - 2048; }

// The side value of the group of four words at `group` (8 bytes): the top
// nibbles, first word highest.
inline uint16_t SideValue(const uint8_t* group) {
  return static_cast<uint16_t>((group[1] & 0xF0) << 8 | (group[3] & 0xF0) << 4 | (group[5] & 0xF0) |
                               (group[7] & 0xF0) >> 4);
}

enum class TGroupKind { None, Text, Measurement };
inline TGroupKind GroupKind(uint16_t side) {
  switch (side >> 14) {
    case 1: return TGroupKind::Text;
    case 2: return TGroupKind::Measurement;
    default: return TGroupKind::None;
  }
}
// A text group's character, 0 when it carries none.
inline char TextChar(uint16_t side) {
  const unsigned code = side & 0x0FFF;
  return code >= 1 && code <= 127 ? static_cast<char>(code) : '\0';
}
inline uint16_t Measurement(uint16_t side) { return side & 0x3FFF; }

// The line word i of a reply belongs to.
inline unsigned LineOfWord(size_t word, uint16_t optionFlags, uint8_t lineCount, uint8_t selected) {
  if (!(optionFlags & kOptionInterleave) || lineCount == 0) return selected;
  return static_cast<unsigned>((word / 4) % lineCount);
}

// Removes codes 0 to 32 at both ends.
std::string TrimDebugLine(const std::string& text);

// The file header: the name as given (with its final 0), option flags,
// line count, selected line.
std::vector<uint8_t> DebugFileHeader(const std::string& deviceName, uint16_t optionFlags,
                                     uint8_t lineCount, uint8_t line);

// ---- Text decoding ---------------------------------------------------------

// Assembles the box's text lines from data replies; a line may span replies.
// Groups are counted over the whole stream, not per read: a serial read can
// end inside a group, and its rest then starts the next read.
class TDebugTextDecoder {
 public:
  // `allLines`: every line passes (administrator mode); otherwise only the
  // selected line's reports of the seven type letters.
  TDebugTextDecoder(uint8_t line, bool allLines) : line_(line), allLines_(allLines) {}

  // Reads the reply's whole groups in place; only a group split between
  // reads is copied. sink(trimmed line, byte offset in this reply just after
  // the line feed's group) for each line that passes; for a group begun in
  // an earlier reply that offset is the part of it this reply holds, 1 to 8.
  template <class Sink>
  void Decode(const uint8_t* reply, int32_t size, Sink&& sink) {
    if (size <= 0) return;
    int32_t at = 0;
    if (carried_ > 0) {
      at = std::min<int32_t>(8 - carried_, size);
      std::copy(reply, reply + at, carry_.begin() + carried_);
      carried_ += at;
      if (carried_ < 8) return;
      carried_ = 0;
      Group(carry_.data(), at, sink);
    }
    for (; size - at >= 8; at += 8) Group(reply + at, at + 8, sink);
    carried_ = size - at;
    std::copy(reply + at, reply + size, carry_.begin());
  }

  // The line being assembled, carried from one reply to the next.
  std::string LineBuffer;

 private:
  template <class Sink>
  void Group(const uint8_t* group, int32_t end, Sink& sink) {
    const uint16_t side = SideValue(group);
    if (GroupKind(side) != TGroupKind::Text) return;
    const char c = TextChar(side);
    if (c == '\0') return;
    LineBuffer.push_back(c);
    if (c != '\n') return;
    if (Passes()) sink(TrimDebugLine(LineBuffer), end);
    LineBuffer.clear();
  }
  bool Passes() const;
  uint8_t line_;
  bool allLines_;
  // The start of a group the last reply ended in.
  std::array<uint8_t, 8> carry_{};
  int32_t carried_ = 0;
};

// ---- The line queue --------------------------------------------------------

// One queue for the program's life, one lock, held for the list operation
// only.
void PushDebugLine(const std::string& text);
// The first line, removed; empty when the queue is empty.
std::string PopDebugLine();
// The first line, removed; nothing when the queue is empty. Unlike
// PopDebugLine it tells a queued empty line from an empty queue.
std::optional<std::string> TakeDebugLine();

// ---- The capture thread ----------------------------------------------------

class TDebugThread {
 public:
  // Owns channel and writer from here on. Every field is set before the
  // thread starts, which is the constructor's last step. `allLines`
  // applies the administrator mode's line rule.
  TDebugThread(std::unique_ptr<TCDC> channel, std::unique_ptr<TDeflateWriter> writer,
               uint32_t streamId, uint8_t line, bool allLines = AdminMode);
  // Terminates and waits.
  ~TDebugThread();
  TDebugThread(const TDebugThread&) = delete;
  TDebugThread& operator=(const TDebugThread&) = delete;

  void Terminate() { terminated_ = true; }
  bool Terminated() const { return terminated_; }
  // Waits for the loop's end; the channel and the writer are gone then.
  void WaitFor();
  // Seconds since the thread was made, on a steady clock.
  double ElapsedSeconds() const;

  const uint32_t StreamId;
  const uint8_t Line;
  // The moment the thread was made.
  const std::chrono::system_clock::time_point StartTime;
  // Empty, or the message of the error that ended the loop. Read only
  // after WaitFor.
  std::string ErrorText;

 private:
  void Execute();
  void Cycle(uint8_t* reply);

  std::unique_ptr<TCDC> Channel;
  std::unique_ptr<TDeflateWriter> Writer;
  TDebugTextDecoder decoder_;
  uint32_t compressed_ = 0;  // tick of the last hand-over to deflate
  const std::chrono::steady_clock::time_point started_;
  std::atomic<bool> terminated_{false};
  std::thread thread_;
};

// ---- The session the window drives ----------------------------------------

// One opening of the debug window: channel, handshake, capture, close.
class TDebugSession {
 public:
  explicit TDebugSession(ChannelFactory makeChannel = CreateChannel);
  // Close() unless it has run.
  ~TDebugSession();
  TDebugSession(const TDebugSession&) = delete;
  TDebugSession& operator=(const TDebugSession&) = delete;

  // The entry rule, Open at 2000000 (time-out 0 serial, 300 USB; the result
  // is not looked at), the handshake, then one character 0 onto
  // DeviceName. True when the box answered.
  bool Open(const std::string& entry, TDebugHost& host);

  // Creates the file, the level-1 writer over it and the header, then
  // starts the thread on the channel. False, with the channel closed and
  // the reason in `error` when given, when there is no channel or the file
  // cannot be created (CannotCreateText words it).
  bool StartCapture(const std::string& path, uint8_t line, bool allLines = AdminMode,
                    platform::Error* error = nullptr);

  enum class TPreviewResult { NotWritten, TooFew, Ready };
  struct TPreview {
    std::vector<int> trace;  // signed samples of the line's words, in order
    std::string average;     // the measurement groups' mean, or empty
  };
  // One request and read for the signal preview (before a capture).
  TPreviewResult Preview(uint8_t line, TPreview& out);

  // Terminates and waits for the thread, or closes the channel, then closes
  // the file. The thread's error text, empty when none.
  std::string Close();

  bool Serial() const { return serial_; }
  TDebugThread* Thread() const { return thread_.get(); }

  std::string DeviceEntry;  // for a serial entry, the port name after Open
  std::string DeviceName;   // with its final 0 after Open
  uint32_t StreamId = 0;
  uint16_t OptionFlags = 0;
  uint8_t LineCount = 0;
  uint8_t SelectedLine = 0;

 private:
  ChannelFactory makeChannel_;
  bool serial_ = false;
  bool closed_ = false;
  std::unique_ptr<TCDC> channel_;
  std::unique_ptr<TFileStream> file_;
  std::unique_ptr<TDebugThread> thread_;
};

// The preview's parts on one reply, for the session and the tests.
void PreviewOf(const uint8_t* reply, int32_t size, uint16_t optionFlags, uint8_t lineCount,
               uint8_t line, TDebugSession::TPreview& out);

}  // namespace qir
