#include "ConsoleTerminal.h"

#include "CaptureWatch.h"
#include "CommandLine.h"
#include "ConsoleText.h"
#include "Windows1252.h"
#include "qir/platform/Error.h"

namespace qir::tool {

namespace {

std::string TimeStamp() {
  // Only the console's own thread asks for the time.
  static TLocalClock clock;
  return std::string("[").append(clock.Now()).append("] ");
}

}  // namespace

void TConsoleTerminalHost::ShowMessage(qir::MsgKind kind, const std::string& text) {
  EndLine();
  std::FILE* out = kind == qir::MsgKind::Error ? stderr : stdout;
  std::fprintf(out, "%s\n", text.c_str());
  std::fflush(out);
}

// CR LF pairs become the console's line feed; the rest as Windows-1252, on
// the console with its other control characters made visible.
void TConsoleTerminalHost::LogAppended(std::string_view text) {
  if (!showLog) return;
  std::string shown, logged;
  for (const char c : text) {
    if (c == '\r') continue;
    if (atLineStart_ && timestamps) {
      const std::string stamp = TimeStamp();
      shown += stamp;
      logged += stamp;
    }
    const std::string_view byte(&c, 1);
    shown += VisibleWindows1252(byte, TLineFeeds::Kept);
    logged += qir::Windows1252ToUtf8(byte);
    atLineStart_ = c == '\n';
  }
  Write(shown, logged);
}

void TConsoleTerminalHost::EndLine() {
  if (atLineStart_) return;
  Write("\n", "\n");
  atLineStart_ = true;
}

void TConsoleTerminalHost::Write(const std::string& shown, const std::string& logged) {
  std::fwrite(shown.data(), 1, shown.size(), stdout);
  std::fflush(stdout);
  if (logFile) {
    std::fwrite(logged.data(), 1, logged.size(), logFile);
    std::fflush(logFile);
  }
}

void TConsoleTerminalHost::SelfTestVerdict(qir::TIndicator which, bool pass, unsigned lines) {
  Verdict& v = which == qir::TIndicator::FSK ? fsk : dtmf;
  v = {true, pass, lines};
}

void AddRate(CLI::App& app, std::string& rate) {
  rate = std::to_string(qir::kDefaultSpeed);
  qir::cli::AddWhole(app, "--rate", "N", "the line speed in bit/s, 300 to 921600 (default 115200)",
                     qir::kMinSpeed, qir::kMaxSpeed, rate);
}

int CannotOpen(const std::string& entry, const qir::TCDC& channel) {
  std::fprintf(stderr, "qirtool: cannot open %s: %s\n", entry.c_str(),
               qir::platform::Describe(channel.OpenError()).c_str());
  return 1;
}

}  // namespace qir::tool
