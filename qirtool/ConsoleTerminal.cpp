#include "ConsoleTerminal.h"

#include "CaptureWatch.h"
#include "NumberText.h"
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

bool ParseArgs(const std::vector<std::string>& args, const std::set<std::string>& valued,
               const std::set<std::string>& flags, TArgs& out, std::string& error) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.rfind("--", 0) != 0) {
      out.words.push_back(a);
    } else if (flags.count(a)) {
      out.flags.insert(a);
    } else if (valued.count(a)) {
      if (i + 1 >= args.size()) {
        error = a + " needs a value";
        return false;
      }
      out.options[a] = args[++i];
    } else {
      error = "unknown option " + a;
      return false;
    }
  }
  return true;
}

bool WholeOption(const TArgs& args, const std::string& name, long long min, long long max,
                 long long& out, std::string& error) {
  const auto given = args.options.find(name);
  if (given == args.options.end()) return true;
  const auto n = qir::ParseWhole(given->second, min, max);
  if (!n) {
    error = name + " takes a whole number " + std::to_string(min) + " to " + std::to_string(max);
    return false;
  }
  out = *n;
  return true;
}

bool RateOption(const TArgs& args, std::string& rate, std::string& error) {
  long long speed = qir::kDefaultSpeed;
  if (!WholeOption(args, "--rate", qir::kMinSpeed, qir::kMaxSpeed, speed, error)) return false;
  rate = std::to_string(speed);
  return true;
}

int CannotOpen(const std::string& entry, const qir::TCDC& channel) {
  std::fprintf(stderr, "qirtool: cannot open %s: %s\n", entry.c_str(),
               qir::platform::Describe(channel.OpenError()).c_str());
  return 1;
}

}  // namespace qir::tool
