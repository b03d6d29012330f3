// The debug capture without a window: the box's binary debug exchange, the
// line queue, the capture thread and the session the debug window (and the
// console tool) drive. The stream's layout and its text decoder are the
// debug file's own (DebugFormat.h).
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "DebugFormat.h"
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
// A serial reply is gathered up to this many bytes at most: a box that
// never falls quiet still has its bytes decoded.
inline constexpr size_t kSerialReplyMax = 16 * kCaptureReadSize;
inline constexpr uint32_t kSerialPreviewWait = 50;
// The longest the capture lets received data wait before deflate sees it.
inline constexpr uint32_t kCaptureCompressInterval = 100;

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
  // applies the administrator mode's line rule; `layout` is the stream's,
  // by which a serial reply is gathered and a reply's breaks are found.
  TDebugThread(std::unique_ptr<TCDC> channel, std::unique_ptr<TDeflateWriter> writer,
               uint32_t streamId, uint8_t line, bool allLines = AdminMode,
               TReplyLayout layout = {});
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
  // The replies that broke the rule of whole rounds since the last call.
  TReplyBreaks TakeReplyBreaks();

  const uint32_t StreamId;
  const uint8_t Line;
  const TReplyLayout Layout;
  // The moment the thread was made.
  const std::chrono::system_clock::time_point StartTime;
  // Empty, or the message of the error that ended the loop. Read only
  // after WaitFor.
  std::string ErrorText;

 private:
  void Execute();
  void Cycle();
  // One read onto the end of reply_, written to the file; the bytes read.
  int32_t ReadMore();
  void NoteBreak(uint64_t at, uint64_t size);

  std::unique_ptr<TCDC> Channel;
  std::unique_ptr<TDeflateWriter> Writer;
  TDebugTextDecoder decoder_;
  std::vector<uint8_t> reply_;  // the reply being read, owned by the loop
  uint64_t dataBytes_ = 0;      // read before this reply
  std::mutex breaksLock_;
  TReplyBreaks breaks_;
  uint32_t compressed_ = 0;  // tick of the last hand-over to deflate
  const std::chrono::steady_clock::time_point started_;
  std::atomic<bool> terminated_{false};
  std::thread thread_;
};

// Tells the user about the replies that broke the rule of whole rounds:
// the first one at once, later ones gathered, at most one notice a second.
class TReplyBreakNotices {
 public:
  // The thread's breaks since the last call; the notice to show now, if
  // any. `flush`: whatever is gathered, without waiting (at the end).
  std::optional<std::string> Take(TDebugThread& thread, bool flush = false);

 private:
  TReplyBreaks held_;
  std::optional<double> lastTold_;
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
