// The terminal's rules and its self-test sequence.
#include "UnitTerminalLogic.h"

#include <charconv>
#include <filesystem>

#include "BoxCommands.h"
#include "qir/platform/Clock.h"
#include "qir/platform/File.h"

namespace qir {

int32_t SpeedFromText(std::string_view text) {
  size_t at = 0;
  while (at < text.size() && text[at] == ' ') ++at;
  // from_chars takes a minus sign only.
  if (at + 1 < text.size() && text[at] == '+' && text[at + 1] != '-') ++at;
  int32_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data() + at, end, value);
  if (ec != std::errc() || ptr != end || at == text.size()) return kDefaultSpeed;
  return value;
}

std::string ClampedSpeedText(std::string_view text) {
  int32_t value = SpeedFromText(text);
  if (value < kMinSpeed) value = kMinSpeed;
  if (value > kMaxSpeed) value = kMaxSpeed;
  return std::to_string(value);
}

std::string AppendWithLineBreaks(std::string_view prefix, std::string_view chunk) {
  std::string result(prefix);
  if (chunk.empty()) return result;
  result.reserve(result.size() + chunk.size() + chunk.size() / 8);
  for (char c : chunk) {
    if (c == '\r' || c == '\n') {
      if (!result.empty() && result.back() != '\n') result += "\r\n";
    } else {
      result.push_back(c);
    }
  }
  return result;
}

TLogEnd LogEndOf(std::string_view log) {
  if (log.empty()) return TLogEnd::Empty;
  return log.back() == '\n' ? TLogEnd::LineBreak : TLogEnd::Text;
}

std::string LineBreakText(TLogEnd end, std::string_view chunk) {
  // The shortest prefix that ends as the log does stands in for the log.
  std::string_view stand;
  switch (end) {
    case TLogEnd::Empty: stand = ""; break;
    case TLogEnd::LineBreak: stand = "\n"; break;
    case TLogEnd::Text: stand = "."; break;
  }
  std::string text = AppendWithLineBreaks(stand, chunk);
  text.erase(0, stand.size());
  return text;
}

std::string TLineBreaker::Feed(std::string_view chunk) {
  std::string text = LineBreakText(end_, chunk);
  if (!text.empty()) end_ = LogEndOf(text);
  return text;
}

int LinesToReport(int lineCount) {
  if (lineCount <= 2) return 2;
  if (lineCount <= 4) return 4;
  return box::kMaxLines;
}

unsigned ReportedLines(std::string_view log) {
  unsigned lines = 0;
  for (int line = 1; line <= box::kMaxLines; ++line)
    if (box::HasCallerReport(log, line)) lines |= 1u << (line - 1);
  return lines;
}

bool SelfTestPassed(std::string_view log, int lineCount) {
  const unsigned wanted = (1u << LinesToReport(lineCount)) - 1;
  return (ReportedLines(log) & wanted) == wanted;
}

std::string RecordingPath(const std::string& dir, const std::string& name) {
  return platform::PathText(platform::FsPath(dir) / platform::FsPath(name));
}

TTerminal::TTerminal(TTerminalHost& host, TSoundPlayer& player, ChannelFactory makeChannel)
    : host_(host), player_(player), makeChannel_(std::move(makeChannel)) {}

TTerminal::~TTerminal() = default;

void TTerminal::Show(bool selfTest, const std::string& speedText) {
  host_.EnableChannelControls(false);
  Attach();
  TestStep = selfTest ? 0 : kStepIdle;
  Open(speedText);
  SendText(box::kIdentify);
}

void TTerminal::Attach() {
  const qir::DeviceEntry entry = ParseDeviceEntry(DeviceEntry);
  Channel = makeChannel_(entry);
  DeviceEntry = entry.name;
}

void TTerminal::Open(const std::string& speedText) {
  if (!Channel) return;
  Channel->Open(DeviceEntry, SpeedFromText(speedText), kTimeout);
  Channel->Purge();
  host_.EnableChannelControls(Channel->IsOpen());
}

void TTerminal::Close() {
  host_.EnableChannelControls(false);
  if (Channel) Channel->Close();
}

void TTerminal::SendText(std::string_view text) {
  if (text.empty() || !Channel) return;
  Channel->Write(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int32_t>(text.size()));
}

void TTerminal::Tick() {
  ReadAvailable();
  Step();
}

// What one tick read goes to the log in one piece: the window lays it out
// and paints it once, however many reads it took.
void TTerminal::ReadAvailable() {
  if (!Channel) return;
  auto& clock = platform::Clock();
  const uint32_t start = clock.TickCount();
  size_t total = 0;
  std::string text;
  uint8_t buffer[kReadSize];
  for (;;) {
    const int32_t n = Channel->Read(buffer, kReadSize);
    if (n <= 0) break;
    text += breaker_.Feed(
        std::string_view(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n)));
    total += static_cast<size_t>(n);
    if (total >= kTickReadBytes || clock.TickCount() - start >= kTickReadMs) break;
  }
  if (text.empty()) return;
  if (KeepLogText) log_.Append(text);
  host_.LogAppended(text);
}

void TTerminal::ClearLog() {
  log_.Clear();
  breaker_.Reset();
  host_.LogCleared();
}

void TTerminal::StartSelfTest() {
  ClearLog();
  host_.SetIndicator(TIndicator::FSK, kIndicatorStarted);
  host_.SetIndicator(TIndicator::DTMF, kIndicatorStarted);
  TestStep = 0;
}

void TTerminal::Verdict(TIndicator which) {
  const std::string log = Log();
  const bool pass = SelfTestPassed(log, LineCount);
  host_.SetIndicator(which, pass ? kIndicatorPass : kIndicatorFail);
  host_.SelfTestVerdict(which, pass, ReportedLines(log));
  ClearLog();
}

// Each step counts TestStep up before it acts: a tick that comes while one
// of its message boxes is open goes on with the next step, never this one.
void TTerminal::Step() {
  if (TestStep >= kStepFinished) return;
  switch (++TestStep) {
    case kStepModelQuery: SendText(box::kModelQuery); break;
    case kStepModel:
      LineCount = box::ModelLineCount(Log());
      if (LineCount == 0) {
        TestStep = kStepFinished;
        host_.ShowMessage(MsgKind::Error, kCannotDetermineModel);
      }
      ClearLog();
      break;
    case kStepPlayFsk:
      if (!player_.Play(RecordingPath(RecordingDir, kFskRecording)))
        host_.ShowMessage(MsgKind::Plain, kPlayFailed);
      break;
    case kStepFskVerdict: Verdict(TIndicator::FSK); break;
    case kStepPlayDtmf:
      player_.Play(RecordingPath(RecordingDir, kDtmfRecording));  // a failure is not reported
      break;
    case kStepDtmfVerdict: Verdict(TIndicator::DTMF); break;
    default: break;
  }
}

}  // namespace qir
