// The terminal window's logic, free of any window toolkit: the speed box
// rule, the log with its line-break rule, the read loop and the DTMF and FSK
// self-test's steps. The window, the console tool and the tests run it
// against a TTerminalHost and a TSoundPlayer of their own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "Host.h"
#include "UnitCDC.h"
#include "UnitMainLogic.h"
#include "UnitTerminalLog.h"

namespace qir {

// --- The speed box ---------------------------------------------------------

inline constexpr int32_t kDefaultSpeed = 115200;
inline constexpr int32_t kMinSpeed = 300;
inline constexpr int32_t kMaxSpeed = 921600;

// The text read as a decimal integer (leading blanks and a sign allowed, as
// the platform's conversion allows them); kDefaultSpeed when it is none.
int32_t SpeedFromText(std::string_view text);
// What the box shows once it is left: the value held within 300 to 921600.
std::string ClampedSpeedText(std::string_view text);

// --- The log's line-break rule ---------------------------------------------

// The prefix followed by the chunk, each carriage return or line feed of it
// becoming CR LF unless the result is still empty or already ends with a
// line feed: a run of line breaks becomes one, one at the very start goes.
std::string AppendWithLineBreaks(std::string_view prefix, std::string_view chunk);

// How the log ends, which is all the rule needs to know of it.
enum class TLogEnd { Empty, LineBreak, Text };
TLogEnd LogEndOf(std::string_view log);

// The text to add to a log that ends as `end`: the chunk under the same rule
// as if the whole log were its prefix. A break that starts a chunk is kept
// after text, so the box's lines never run together however its output is
// cut into reads.
std::string LineBreakText(TLogEnd end, std::string_view chunk);

// Carries the log's end from one chunk to the next.
class TLineBreaker {
 public:
  std::string Feed(std::string_view chunk);
  void Reset() { end_ = TLogEnd::Empty; }
  TLogEnd End() const { return end_; }

 private:
  TLogEnd end_ = TLogEnd::Empty;
};

// --- The self-test ---------------------------------------------------------

struct TColour {
  uint8_t r = 0, g = 0, b = 0;
  friend bool operator==(const TColour&, const TColour&) = default;
};
inline constexpr TColour kIndicatorInitial{160, 160, 164};
inline constexpr TColour kIndicatorStarted{128, 128, 128};
inline constexpr TColour kIndicatorPass{0, 255, 0};
inline constexpr TColour kIndicatorFail{255, 0, 0};

enum class TIndicator { FSK, DTMF };

inline constexpr char kFskRecording[] = "FSK 1234567890.WAV";
inline constexpr char kDtmfRecording[] = "DTMF 1234567890C.WAV";
inline constexpr char kCannotDetermineModel[] = "Cannot determine device model";
inline constexpr char kPlayFailed[] = "Failed!";

// Steps of the sequence (TestStep after it was counted up).
inline constexpr int kStepModelQuery = 1;
inline constexpr int kStepModel = 4;
inline constexpr int kStepPlayFsk = 5;
inline constexpr int kStepFskVerdict = 40;
inline constexpr int kStepPlayDtmf = 41;
inline constexpr int kStepDtmfVerdict = 80;
inline constexpr int kStepFinished = 100;
inline constexpr int kStepIdle = 1000;

// The lines that must report for a box of `lineCount` lines: 2 for up to
// two lines, 4 for three or four, all 8 otherwise.
int LinesToReport(int lineCount);
// Bit n-1 set when line n (1 to 8) reported the test number.
unsigned ReportedLines(std::string_view log);
// Pass when every line that must report did.
bool SelfTestPassed(std::string_view log, int lineCount);

// `name` in `dir` with the system's separator (".\FSK 1234567890.WAV" on
// Windows for the working directory).
std::string RecordingPath(const std::string& dir, const std::string& name);

// Plays the test recordings through the computer's sound output.
class TSoundPlayer {
 public:
  virtual ~TSoundPlayer() = default;
  // Starts playing the WAV file asynchronously, stopping any sound still
  // playing; false when playback could not start.
  virtual bool Play(const std::string& path) = 0;
  virtual void Stop() = 0;
};

// The computer's sound output (the platform's player).
TSoundPlayer& SystemSoundPlayer();

// What the terminal needs from its window (or the console, or a test).
class TTerminalHost {
 public:
  virtual ~TTerminalHost() = default;
  virtual void ShowMessage(MsgKind kind, const std::string& text) = 0;
  // `text` (received bytes, line breaks as CR LF) was added at the end of
  // the log (LogStore(), unless memory ran short); its end is to be in view.
  virtual void LogAppended(std::string_view text) = 0;
  virtual void LogCleared() = 0;
  virtual void SetIndicator(TIndicator which, TColour colour) = 0;
  // Starts or stops the read timer and enables or disables the controls
  // that need an open channel.
  virtual void EnableChannelControls(bool on) = 0;
  // A verdict was made on the log's text, before the log was emptied.
  virtual void SelfTestVerdict(TIndicator which, bool pass, unsigned reportedLines) {}
};

class TTerminal {
 public:
  // Bytes one read asks for, and the transfer time-out of the channel.
  static constexpr int32_t kReadSize = 512;
  static constexpr int32_t kTimeout = 10;
  // A box that never stops sending would keep one tick reading for ever;
  // the rest waits for the next tick once a tick has read this long or
  // this much. What is already there comes in well within the time; the
  // read begun last may still wait its time-out, and the window thread
  // should stay free to paint within a 60 Hz frame (3 + 1 + 10 ms).
  static constexpr uint32_t kTickReadMs = 3;
  static constexpr size_t kTickReadBytes = 64 * 1024;

  TTerminal(TTerminalHost& host, TSoundPlayer& player, ChannelFactory makeChannel = CreateChannel);
  ~TTerminal();
  TTerminal(const TTerminal&) = delete;
  TTerminal& operator=(const TTerminal&) = delete;

  // The entry until Attach, then the name passed to the channel's Open.
  std::string DeviceEntry;
  std::unique_ptr<TCDC> Channel;
  int LineCount = 0;
  int TestStep = kStepIdle;
  // Where the recordings are: the working directory unless told otherwise.
  std::string RecordingDir = ".";
  // Off for a console that only shows what arrives: the log's end is still
  // kept for the line-break rule, its text is not.
  bool KeepLogText = true;

  // Showing the window: controls off, Attach, TestStep, Open, then "@".
  void Show(bool selfTest, const std::string& speedText);
  // Makes the channel of the kind DeviceEntry calls for; DeviceEntry
  // becomes the name to open.
  void Attach();
  // Open at the speed in `speedText`, Purge, controls on when open.
  void Open(const std::string& speedText);
  // Controls off, then the channel's Close.
  void Close();
  // The bytes of a non-empty text in one write; the result is not looked at.
  void SendText(std::string_view text);
  // One tick of the read timer: ReadAvailable, then Step.
  void Tick();
  // Reads until a read gives nothing (or the tick's share is used up).
  void ReadAvailable();
  // One step of the self-test.
  void Step();
  // The self-test's button: log emptied, indicators grey, TestStep 0.
  void StartSelfTest();
  void ClearLog();

  // Everything received since the log was last emptied, as shown (but for
  // what came once memory had run short).
  std::string Log() const { return log_.Text(); }
  const TTerminalLog& LogStore() const { return log_; }

 private:
  void Verdict(TIndicator which);

  TTerminalHost& host_;
  TSoundPlayer& player_;
  ChannelFactory makeChannel_;
  TLineBreaker breaker_;
  TTerminalLog log_;
};

}  // namespace qir
