// qirtool capture: the debug window's capture from the console, the same
// handshake, file header and capture loop; the box's decoded text lines
// are printed with their time as they come.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>

#include "CaptureWatch.h"
#include "CommandLine.h"
#include "Commands.h"
#include "UnitDebugLogic.h"
#include "qir/platform/Console.h"

namespace {

const char kHelp[] =
    "Captures the box's debug stream into a debug file, as the debug window's\n"
    "\"Start Save\" does, and prints the box's decoded text lines with their time.\n";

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

int RunCapture(const TCaptureArgs& a) {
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

qir::tool::TRun Define(CLI::App& app) {
  auto a = std::make_shared<TCaptureArgs>();
  qir::tool::AddEntry(app, a->entry);
  app.add_option("FILE", a->file, "the debug file (.qird) to write")->required();
  qir::cli::AddWhole(app, "--line", "N", "the line to capture, 1 to the box's line count", 1, 255,
                     a->line)
      ->required();
  qir::tool::AddSeconds(app, "ends the capture after S seconds", a->seconds);
  app.add_flag("--all-lines", a->allLines,
               "prints every decoded text line, as administrator mode shows them");
  return [a] { return RunCapture(*a); };
}

const qir::tool::Registrar kCapture({"capture", kHelp, Define});

}  // namespace
