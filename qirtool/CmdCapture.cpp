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
#include "UnitDebugLogic.h"
#include "qir/platform/Console.h"

namespace {

const char kUsage[] =
    "ENTRY --line N [--seconds S] [--all-lines] FILE  (without --seconds: until Ctrl+C)";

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

bool ParseNumber(const std::string& text, double& out) {
  try {
    size_t used = 0;
    out = std::stod(text, &used);
    return used == text.size();
  } catch (const std::exception&) {
    return false;
  }
}

bool Parse(const std::vector<std::string>& args, TCaptureArgs& a) {
  std::vector<std::string> positional;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& s = args[i];
    double v = 0;
    if (s == "--all-lines") {
      a.allLines = true;
    } else if ((s == "--line" || s == "--seconds") && i + 1 < args.size()) {
      if (!ParseNumber(args[++i], v)) return false;
      if (s == "--line") a.line = static_cast<long>(v);
      else a.seconds = v;
      if (s == "--line" && (v != a.line || a.line < 1 || a.line > 255)) return false;
      if (s == "--seconds" && !(v > 0)) return false;
    } else if (!s.empty() && s[0] == '-' && s != "-") {
      return false;
    } else {
      positional.push_back(s);
    }
  }
  if (positional.size() != 2 || a.line == 0) return false;
  a.entry = positional[0];
  a.file = positional[1];
  return true;
}

int RunCapture(const std::vector<std::string>& args) {
  TCaptureArgs a;
  if (!Parse(args, a)) {
    std::fprintf(stderr, "usage: qirtool capture %s\n", kUsage);
    return 2;
  }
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
  std::string error;
  if (!session.StartCapture(a.file, static_cast<uint8_t>(a.line - 1), a.allLines, &error)) {
    qir::platform::PrintOut(stderr, "%s\n", error.c_str());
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

const qir::tool::Registrar kCapture({"capture", kUsage, RunCapture});

}  // namespace
