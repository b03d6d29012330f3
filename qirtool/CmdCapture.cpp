// qirtool capture: the debug window's capture from the console, the same
// handshake, file header and capture loop; the box's decoded text lines
// are printed with their time as they come.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>

#include "CaptureWatch.h"
#include "Commands.h"
#include "NumberText.h"
#include "UnitDebugLogic.h"
#include "qir/platform/Console.h"

namespace {

const char kName[] = "capture";
const char kUsage[] = "ENTRY --line N [--seconds S] [--all-lines] FILE";
const char kHelp[] =
    "Captures the box's debug stream into a debug file, as the debug window's\n"
    "\"Start Save\" does, and prints the box's decoded text lines with their time.\n"
    "  ENTRY        the box's device entry, as qirtool list prints it\n"
    "  --line N     the line to capture, 1 to the box's line count\n"
    "  --seconds S  ends the capture after S seconds, such as 10 or 1.5, up to 1000000\n"
    "               (default: until Ctrl+C)\n"
    "  --all-lines  prints every decoded text line, as administrator mode shows them\n"
    "  FILE         the debug file (.qird) to write\n";
constexpr double kMaxSeconds = 1'000'000;

std::atomic<bool> g_interrupted{false};
extern "C" void OnInterrupt(int) { g_interrupted = true; }

class TConsoleDebugHost : public qir::TDebugHost {
 public:
  void ProcessMessages() override {}
};

struct TCaptureArgs {
  std::string entry, file;
  long line = 0;       // 1-based
  double seconds = 0;  // 0: until interrupted
  bool allLines = false;
};

// False with `error` set when the command line does not parse.
bool Parse(const std::vector<std::string>& args, TCaptureArgs& a, std::string& error) {
  std::vector<std::string> positional;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& s = args[i];
    if (s == "--all-lines") {
      a.allLines = true;
    } else if (s == "--line" || s == "--seconds") {
      if (i + 1 >= args.size()) return error = s + " needs a value", false;
      const std::string& v = args[++i];
      if (s == "--line") {
        const auto line = qir::ParseWhole(v, 1, 255);
        if (!line) return error = "--line takes a whole number 1 to 255", false;
        a.line = *line;
      } else {
        const auto seconds = qir::ParseDecimal(v, 0, kMaxSeconds);
        if (!seconds || !(*seconds > 0))
          return error = "--seconds takes a number of seconds above 0, up to 1000000", false;
        a.seconds = *seconds;
      }
    } else if (!s.empty() && s[0] == '-' && s != "-") {
      return error = "unknown option " + s, false;
    } else {
      positional.push_back(s);
    }
  }
  if (a.line == 0) return error = "--line is required", false;
  if (positional.size() != 2) return false;
  a.entry = positional[0];
  a.file = positional[1];
  return true;
}

int RunCapture(const std::vector<std::string>& args) {
  TCaptureArgs a;
  if (std::string error; !Parse(args, a, error)) return qir::tool::BadUsage(kName, kUsage, error);
  qir::TDebugSession session;
  TConsoleDebugHost host;
  if (!session.Open(a.entry, host)) {
    session.Close();
    std::fprintf(stderr, "The box did not answer the debug handshake.\n");
    // The console also says why the box was out of reach.
    if (const std::string why = qir::ReachReason(a.entry); !why.empty())
      std::fprintf(stderr, "%s\n", why.c_str());
    return 1;
  }
  if (a.line > session.LineCount) {
    std::fprintf(stderr, "The box has %d lines; --line takes 1 to %d.\n", session.LineCount,
                 session.LineCount);
    return 1;
  }
  qir::platform::Error error;
  if (!session.StartCapture(a.file, static_cast<uint8_t>(a.line - 1), a.allLines, &error)) {
    qir::platform::PrintOut(stderr, "%s\n", qir::CannotCreateText(a.file, error).c_str());
    return 1;
  }
  std::signal(SIGINT, OnInterrupt);
  qir::platform::PrintOut(stdout, "Capturing line %ld of %s into %s\n", a.line, a.entry.c_str(),
                          a.file.c_str());
  std::fflush(stdout);
  const auto start = std::chrono::steady_clock::now();
  const auto limit = std::chrono::duration<double>(a.seconds);
  const qir::tool::TCaptureEnd end = qir::tool::WatchCapture(
      session,
      [&] {
        return !g_interrupted &&
               (a.seconds == 0 || std::chrono::steady_clock::now() - start < limit);
      },
      stdout);
  std::signal(SIGINT, SIG_DFL);
  if (!end.error.empty()) {
    qir::platform::PrintOut(stderr, "%s\n", end.error.c_str());
    return 1;
  }
  qir::platform::PrintOut(stdout, "Captured %.3f S into %s\n", end.seconds, a.file.c_str());
  return 0;
}

const qir::tool::Registrar kCapture({kName, kUsage, kHelp, RunCapture});

}  // namespace
