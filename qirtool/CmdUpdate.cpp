// qirtool update: the firmware update from the console, the same procedure
// and messages as the main window's Update button.
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "CommandLine.h"
#include "Commands.h"
#include "ConsoleText.h"
#include "Host.h"
#include "RestartWait.h"
#include "UnitCDC.h"
#include "UnitMainLogic.h"
#include "UnitUFile.h"
#include "qir/platform/Console.h"

namespace {

const char kHelp[] =
    "Updates the box's firmware from an update file, with the main window's Update\n"
    "procedure and messages: shows both versions and asks Yes/No. After a successful\n"
    "update it waits until the restarted box is back (at most 15 s): listed again\n"
    "after it left the list, or answering \"@\" while it stays listed.\n";

// The question as the console shows it: the versions, the box's and the
// file's, in Windows-1252 as the window shows them, their control characters
// made visible.
std::string ShownQuestion(const std::string& text, const std::string& newVersion) {
  std::string old;
  if (!qir::ParseUpdateQuestion(text, newVersion, old)) return qir::tool::VisibleWindows1252(text);
  return qir::UpdateQuestion(qir::tool::VisibleWindows1252(old),
                             qir::tool::VisibleWindows1252(newVersion));
}

// The question on the terminal; progress as one line rewritten in place.
class TConsoleHost : public qir::THost {
 public:
  TConsoleHost(bool yes, const qir::TUFile& file) : yes_(yes), file_(file) {}

  bool AskYesNo(const std::string& text) override {
    EndProgressLine();
    qir::platform::PrintOut(stdout, "%s\n", ShownQuestion(text, file_.Version()).c_str());
    if (yes_) {
      std::printf("[Yes/No] Yes\n");
      std::fflush(stdout);
      return true;
    }
    std::printf("[Yes/No] ");
    std::fflush(stdout);
    std::string answer;
    if (!std::getline(std::cin, answer)) return false;
    return answer == "y" || answer == "Y" || answer == "yes" || answer == "Yes" || answer == "YES";
  }

  void ShowMessage(qir::MsgKind kind, const std::string& text) override {
    EndProgressLine();
    std::FILE* out = kind == qir::MsgKind::Error ? stderr : stdout;
    qir::platform::PrintOut(out, "%s\n", text.c_str());
    std::fflush(out);
  }

  void ShowProgress(int32_t position, int32_t maximum) override {
    const int percent = maximum > 0 ? static_cast<int>(int64_t{position} * 100 / maximum) : 0;
    if (percent == lastPercent_) return;
    lastPercent_ = percent;
    std::printf("\rUpdate Progress: %3d%% (%d of %d bytes)", percent, position, maximum);
    std::fflush(stdout);
    lineOpen_ = true;
  }

  void CloseProgress() override {
    EndProgressLine();
    lastPercent_ = -1;
  }
  void ProcessMessages() override {}
  void SetBusyCursor(bool) override {}

 private:
  // Flushed at once: a message that follows may go to the unbuffered
  // standard error, which would otherwise overtake the line end.
  void EndProgressLine() {
    if (!lineOpen_) return;
    std::printf("\n");
    std::fflush(stdout);
    lineOpen_ = false;
  }

  bool yes_;
  const qir::TUFile& file_;
  bool lineOpen_ = false;
  int lastPercent_ = -1;
};

void AwaitRestart(const std::string& entry) {
  if (qir::tool::AwaitRestart(qir::tool::BoxProbe(entry)) == qir::tool::TRestartEnd::NotBack)
    qir::platform::PrintOut(stderr, "%s: not back in the device list %u s after the update\n",
                            entry.c_str(), qir::tool::kRestartLimitMs / 1000);
}

struct TUpdateArgs {
  std::string entry, file;
  bool yes = false;
  bool noWait = false;
};

int RunUpdate(const TUpdateArgs& a) {
  qir::TUFile file;
  TConsoleHost host(a.yes, file);
  if (!qir::LoadUpdateFile(host, file, a.file)) return 1;
  const std::string result = qir::UpdateDevice(host, file, a.entry);
  if (result == "OK") {
    if (!a.noWait) AwaitRestart(a.entry);
    return 0;
  }
  // When the box was never reached the console also says why. After any
  // other failure the box was there: whether it is now (it may have
  // restarted) says nothing about what failed.
  if (result != qir::kCannotEnterUpdateMode) return 1;
  if (const std::string why = qir::ReachReason(a.entry); !why.empty())
    qir::platform::PrintOut(stderr, "%s\n", why.c_str());
  return 1;
}

qir::tool::TRun Define(CLI::App& app) {
  auto a = std::make_shared<TUpdateArgs>();
  qir::tool::AddEntry(app, a->entry);
  app.add_option("FILE", a->file, "the update file (.qiru)")->required();
  app.add_flag("--yes,-y", a->yes, "answers Yes to the question, for batch servicing");
  app.add_flag("--no-wait", a->noWait,
               "ends at the outcome, without waiting for the restarted box, for scripts that "
               "wait themselves");
  return [a] { return RunUpdate(*a); };
}

const qir::tool::Registrar kUpdate({"update", kHelp, Define});

}  // namespace
