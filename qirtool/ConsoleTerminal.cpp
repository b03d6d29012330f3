#include "ConsoleTerminal.h"

#include "CaptureWatch.h"
#include "CommandLine.h"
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

// CR LF pairs become the console's line feed; the rest as Windows-1252.
void TConsoleTerminalHost::LogAppended(std::string_view text) {
  if (!showLog) return;
  std::string out;
  for (char c : text) {
    if (c == '\r') continue;
    if (atLineStart_ && timestamps) out += TimeStamp();
    out += qir::Windows1252ToUtf8(std::string_view(&c, 1));
    atLineStart_ = c == '\n';
  }
  Write(out);
}

void TConsoleTerminalHost::EndLine() {
  if (atLineStart_) return;
  Write("\n");
  atLineStart_ = true;
}

void TConsoleTerminalHost::Write(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  if (logFile) {
    std::fwrite(text.data(), 1, text.size(), logFile);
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
