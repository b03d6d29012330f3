// qirtool update: the firmware update from the console, the same procedure
// and messages as the main window's Update button.
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "Commands.h"
#include "ConsoleText.h"
#include "Host.h"
#include "RestartWait.h"
#include "UnitCDC.h"
#include "UnitMainLogic.h"
#include "UnitMainUpdateMany.h"
#include "UnitUFile.h"
#include "UpdateReport.h"
#include "qir/platform/Console.h"

namespace {

const char kHelp[] =
    "Updates the box's firmware from an update file, with the main window's Update\n"
    "procedure and messages: shows both versions and asks Yes/No. After a successful\n"
    "update it waits until the restarted box is back (at most 15 s): listed again\n"
    "after it left the list, or answering \"@\" while it stays listed.\n"
    "\n"
    "With several entries, or --all for every attached box, the boxes are updated at\n"
    "once, each on its own channel, from one read of the file. One question covers\n"
    "them all: each box's old version, the file's new version. On a terminal each box\n"
    "has a line rewritten in place; otherwise each event is a line of its own:\n"
    "  ENTRY: entering update mode | asking | updating P% (N of M bytes) | restarting\n"
    "  ENTRY: updated | skipped: <result> | failed: <result>\n"
    "Then a summary, one line per box. The status is 0 only when every box was\n"
    "updated or skipped.\n"
    "\n";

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
  std::vector<std::string> positionals;  // ENTRY... FILE
  std::string entry, file;
  bool all = false;
  bool yes = false;
  bool noWait = false;
  bool skipSame = false;
  std::string report, csv;
};

// The device list is read by one box's wait at a time.
std::mutex g_listMutex;

qir::TRestartFound AwaitRestartOf(const std::string& entry) {
  qir::tool::TRestartProbe probe = qir::tool::BoxProbe(entry);
  auto listed = probe.listed;
  probe.listed = [listed] {
    std::lock_guard lock(g_listMutex);
    return listed();
  };
  switch (qir::tool::AwaitRestart(probe)) {
    case qir::tool::TRestartEnd::Back: return {"back", true};
    case qir::tool::TRestartEnd::Answered: return {"answered", true};
    case qir::tool::TRestartEnd::Stayed: return {"stayed", false};
    case qir::tool::TRestartEnd::NotBack: return {"not back", false};
  }
  return {};
}

// What a person or a script sees of a run over several boxes. Events come
// from the boxes' threads: one line at a time.
class TManyConsole {
 public:
  TManyConsole(const std::vector<std::string>& entries, bool terminal)
      : terminal_(terminal), lines_(entries.size()) {
    for (const auto& e : entries) shown_.push_back(qir::tool::VisibleUtf8(e));
    for (const auto& e : shown_) width_ = std::max(width_, e.size());
  }

  void Event(size_t box, const qir::TBoxOutcome& o) {
    std::lock_guard lock(mutex_);
    const std::string line = LineOf(box, o);
    if (terminal_) {
      lines_[box] = line;
      Redraw();
      return;
    }
    // A script gets each tenth of the progress, not each percent.
    if (o.state == qir::TBoxState::Updating) {
      const int tenth = Percent(o) / 10;
      if (tenth == lastTenth_[box]) return;
      lastTenth_[box] = tenth;
    }
    qir::platform::PrintOut(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
  }

  bool Ask(const std::vector<qir::TAskedBox>& boxes, const std::string& newVersion, bool yes) {
    std::lock_guard lock(mutex_);
    std::string text;
    for (const auto& b : boxes)
      text += qir::tool::VisibleUtf8(b.entry) +
              ": Old Version: " + qir::tool::VisibleWindows1252(b.oldVersion) +
              (b.sameVersion ? " (the file's version: skipped)" : "") + "\n";
    text += "New Version: " + qir::tool::VisibleWindows1252(newVersion) +
            "\n\nDo you want to continue?\n[Yes/No] ";
    qir::platform::PrintOut(stdout, "%s", text.c_str());
    drawn_ = 0;  // the lines start afresh below the question
    if (yes) {
      std::printf("Yes\n");
      std::fflush(stdout);
      return true;
    }
    std::fflush(stdout);
    std::string answer;
    if (!std::getline(std::cin, answer)) return false;
    return answer == "y" || answer == "Y" || answer == "yes" || answer == "Yes" || answer == "YES";
  }

  void Summary(const std::vector<qir::TBoxOutcome>& outcomes) {
    std::lock_guard lock(mutex_);
    std::string text = "\nSummary:\n";
    for (size_t i = 0; i < outcomes.size(); ++i) {
      const auto& o = outcomes[i];
      char seconds[32];
      std::snprintf(seconds, sizeof seconds, "%7.1f s",
                    static_cast<double>(o.endMs - o.startMs) / 1000);
      std::string what = qir::BoxStateName(o.state);
      if (o.state != qir::TBoxState::Updated)
        what += ": " + qir::tool::VisibleWindows1252(o.result);
      else if (!o.restart.empty() && !o.back) what += " (restart: " + o.restart + ")";
      text += "  " + Padded(shown_[i]) + "  " + seconds + "  " + what + "\n";
    }
    qir::platform::PrintOut(stdout, "%s", text.c_str());
    std::fflush(stdout);
  }

 private:
  static int Percent(const qir::TBoxOutcome& o) {
    return o.size > 0 ? static_cast<int>(int64_t{o.position} * 100 / o.size) : 0;
  }

  std::string Padded(const std::string& s) const {
    return s + std::string(width_ > s.size() ? width_ - s.size() : 0, ' ');
  }

  std::string LineOf(size_t box, const qir::TBoxOutcome& o) const {
    std::string line = (terminal_ ? Padded(shown_[box]) : shown_[box]) + ": ";
    line += qir::BoxStateName(o.state);
    if (o.state == qir::TBoxState::Updating)
      line += " " + std::to_string(Percent(o)) + "% (" + std::to_string(o.position) + " of " +
              std::to_string(o.size) + " bytes)";
    if (o.state == qir::TBoxState::Failed || o.state == qir::TBoxState::Skipped)
      line += ": " + qir::tool::VisibleWindows1252(o.result);
    return line;
  }

  // Every box's line again, over the ones drawn before.
  void Redraw() {
    std::string text;
    if (drawn_ > 0) text += "\x1b[" + std::to_string(drawn_) + "A";
    for (const auto& l : lines_) text += "\r\x1b[K" + l + "\n";
    drawn_ = lines_.size();
    qir::platform::PrintOut(stdout, "%s", text.c_str());
    std::fflush(stdout);
  }

  std::mutex mutex_;
  bool terminal_;
  std::vector<std::string> shown_, lines_;
  std::vector<int> lastTenth_ = std::vector<int>(lines_.size(), -1);
  size_t width_ = 0;
  size_t drawn_ = 0;
};

int RunMany(const TUpdateArgs& a, const std::vector<std::string>& entries) {
  qir::TUFile file;
  {
    TConsoleHost host(a.yes, file);
    if (!qir::LoadUpdateFile(host, file, a.file)) return 1;
  }
  if (entries.empty()) {
    qir::platform::PrintOut(stderr, "No box is attached\n");
    return 1;
  }
  qir::tool::TUpdateReport report(a.report, a.csv, file.Version());
  if (std::string why; !report.Open(why)) {
    qir::platform::PrintOut(stderr, "%s\n", why.c_str());
    return 1;
  }
  TManyConsole console(entries, qir::platform::IsTerminal(stdout));
  qir::TManyUpdate run;
  run.entries = entries;
  run.skipSame = a.skipSame;
  run.ask = [&](const std::vector<qir::TAskedBox>& boxes, const std::string& newVersion) {
    return console.Ask(boxes, newVersion, a.yes);
  };
  run.onEvent = [&](size_t box, const qir::TBoxOutcome& o) {
    console.Event(box, o);
    if (qir::IsEnd(o.state)) report.Add(o);
  };
  if (!a.noWait) run.awaitRestart = AwaitRestartOf;
  const std::vector<qir::TBoxOutcome> outcomes = qir::RunUpdateMany(file, run);
  console.Summary(outcomes);
  const bool allDone = std::all_of(outcomes.begin(), outcomes.end(), [](const auto& o) {
    return o.state == qir::TBoxState::Updated || o.state == qir::TBoxState::Skipped;
  });
  return allDone ? 0 : 1;
}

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

int RunCommand(TUpdateArgs& a) {
  a.file = a.positionals.back();
  std::vector<std::string> entries(a.positionals.begin(), a.positionals.end() - 1);
  if (a.all == !entries.empty()) {
    qir::platform::PrintOut(stderr, "update takes ENTRY... FILE or --all FILE\n");
    return 2;
  }
  const bool many =
      a.all || entries.size() > 1 || a.skipSame || !a.report.empty() || !a.csv.empty();
  if (!many) {
    a.entry = entries.front();
    return RunUpdate(a);
  }
  if (a.all) {
    qir::TStrings listed;
    qir::TCDC::ListDevices(&listed);
    entries.assign(listed.begin(), listed.end());
  }
  return RunMany(a, entries);
}

qir::tool::TRun Define(CLI::App& app) {
  auto a = std::make_shared<TUpdateArgs>();
  app.add_option("ENTRY... FILE", a->positionals,
                 "the boxes' device entries, as qirtool list prints them, and the update file "
                 "(.qiru)")
      ->required();
  app.add_flag("--all", a->all, "updates every attached box (the device list)");
  app.add_flag("--yes,-y", a->yes, "answers Yes to the question, for batch servicing");
  app.add_flag("--skip-same", a->skipSame,
               "answers No for a box that already has the file's version, shown as skipped");
  app.add_option("--report", a->report, "writes a JSON report, one row per box")
      ->type_name("FILE.json");
  app.add_option("--csv", a->csv, "writes a CSV report, one row per box")->type_name("FILE");
  app.add_flag("--no-wait", a->noWait,
               "ends at the outcome, without waiting for the restarted box, for scripts that "
               "wait themselves");
  return [a] { return RunCommand(*a); };
}

const std::string kFullHelp = std::string(kHelp) + qir::tool::kReportFieldsHelp;
const qir::tool::Registrar kUpdate({"update", kFullHelp.c_str(), Define});

}  // namespace
