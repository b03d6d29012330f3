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
#include "UpdateConsole.h"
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

void AwaitRestart(const std::string& entry) {
  const qir::tool::TRestartEnd end = qir::tool::AwaitRestart(qir::tool::BoxProbe(entry));
  if (end == qir::tool::TRestartEnd::NotBack)
    qir::platform::PrintOut(stderr, "%s: %s\n", entry.c_str(),
                            qir::tool::NotBackReason(end).c_str());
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

int RunMany(const TUpdateArgs& a, const std::vector<std::string>& entries) {
  qir::TUFile file;
  {
    qir::tool::TConsoleHost host(a.yes, file);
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
  qir::tool::TManyConsole console(entries, qir::platform::IsTerminal(stdout));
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
  if (!a.noWait)
    run.awaitRestart = [](const std::string& entry) { return qir::tool::AwaitRestartOf(entry); };
  const std::vector<qir::TBoxOutcome> outcomes = qir::RunUpdateMany(file, run);
  console.Summary(outcomes);
  const bool allDone = std::all_of(outcomes.begin(), outcomes.end(), [](const auto& o) {
    return o.state == qir::TBoxState::Updated || o.state == qir::TBoxState::Skipped;
  });
  return allDone ? 0 : 1;
}

int RunUpdate(const TUpdateArgs& a) {
  qir::TUFile file;
  qir::tool::TConsoleHost host(a.yes, file);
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
