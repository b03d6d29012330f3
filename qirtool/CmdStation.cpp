// qirtool station: a service bench's console. Watches the device list and
// updates each box that appears, with qirtool update's lines and reports,
// until Ctrl+C.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "Commands.h"
#include "ConsoleText.h"
#include "UnitStation.h"
#include "UnitUFile.h"
#include "UpdateConsole.h"
#include "UpdateReport.h"
#include "qir/platform/Console.h"
#include "qir/platform/Interrupt.h"

namespace {

const char kHelp[] =
    "Watches the device list every second, as the main window does, and updates each\n"
    "box that appears from the update file: the boxes attached at the start, then each\n"
    "one plugged in, each on its own channel, with qirtool update's procedure, lines,\n"
    "summary and reports. A box is known by its instance id (the entry's text before\n"
    "\"[\", or the whole USB entry): its own restart is not a new box, and a box that\n"
    "was updated (or failed, or was skipped) is not updated again until it is\n"
    "unplugged and plugged in afresh.\n"
    "\n"
    "The question is asked once, at the start, for every box to come: the file's\n"
    "New Version and \"Do you want to continue?\". --yes answers it, for a bench that\n"
    "runs unattended; at the end of the standard input, with no answer, it is No.\n"
    "\n"
    "Ctrl+C once: no new update starts; the running ones go on to their end, then the\n"
    "summary. Ctrl+C again: the running ones end now, as a failure of the procedure\n"
    "(\"Error Updating Device!\" and the like). The status is 0 only when every box was\n"
    "updated or skipped.\n"
    "\n";

struct TStationArgs {
  std::string file;
  bool yes = false;
  bool noWait = false;
  bool skipSame = false;
  std::string report, csv;
};

std::atomic<qir::TStation*> g_station{nullptr};

// Runs in the signal handler or on the console's control thread.
void OnCtrlC() {
  if (qir::TStation* station = g_station.load()) station->Stop();
}

bool AskOnce(const qir::TUFile& file) {
  qir::platform::PrintOut(stdout,
                          "New Version: %s\n"
                          "Every box attached now or plugged in later is updated to it.\n\n"
                          "Do you want to continue?\n[Yes/No] ",
                          qir::tool::VisibleWindows1252(file.Version()).c_str());
  std::fflush(stdout);
  std::string answer;
  if (!std::getline(std::cin, answer)) {
    std::printf("\n");
    return false;
  }
  return qir::tool::YesAnswer(answer);
}

int RunCommand(const TStationArgs& a) {
  qir::TUFile file;
  {
    qir::tool::TConsoleHost host(a.yes, file);
    if (!qir::LoadUpdateFile(host, file, a.file)) return 1;
  }
  qir::tool::TUpdateReport report(a.report, a.csv, file.Version());
  if (std::string why; !report.Open(why)) {
    qir::platform::PrintOut(stderr, "%s\n", why.c_str());
    return 1;
  }
  if (a.yes) {
    qir::platform::PrintOut(stdout, "New Version: %s\n",
                            qir::tool::VisibleWindows1252(file.Version()).c_str());
  } else if (!AskOnce(file)) {
    qir::platform::PrintOut(stderr, "Abort by user!\n");
    return 1;
  }

  qir::tool::TManyConsole console({}, qir::platform::IsTerminal(stdout));
  qir::TStationOptions options;
  options.skipSame = a.skipSame;
  options.listDevices = qir::tool::ListedDevices;
  options.onEvent = [&](size_t box, const qir::TBoxOutcome& o) {
    console.Event(box, o);
    if (qir::IsEnd(o.state)) report.Add(o);
  };
  if (!a.noWait)
    options.awaitRestart = [](const std::string& entry, const std::function<bool()>& stopped) {
      return qir::tool::AwaitRestartOf(entry, stopped);
    };
  // On Run's thread, at each look at the list: the stops are told where
  // the handler could not print them.
  int told = 0;
  options.onTick = [&](uint64_t) {
    const qir::TStation* station = g_station.load();
    const int stops = station ? std::min(station->Stops(), 2) : 0;
    if (stops > told && told == 0)
      console.Note(
          "Stopping: no new update starts; the running ones go on (Ctrl+C again "
          "ends them)");
    if (stops == 2 && told < 2) console.Note("Stopping: the running updates end now");
    told = std::max(told, stops);
  };
  qir::TStation station(file, options);
  console.Note("Watching the device list; Ctrl+C stops");
  g_station.store(&station);
  qir::platform::OnInterrupt(OnCtrlC);
  const std::vector<qir::TBoxOutcome> outcomes = station.Run();
  qir::platform::OnInterrupt(nullptr);
  g_station.store(nullptr);
  console.Summary(outcomes);
  const bool allDone = std::all_of(outcomes.begin(), outcomes.end(), [](const auto& o) {
    return o.state == qir::TBoxState::Updated || o.state == qir::TBoxState::Skipped;
  });
  return allDone ? 0 : 1;
}

qir::tool::TRun Define(CLI::App& app) {
  auto a = std::make_shared<TStationArgs>();
  app.add_option("FILE", a->file, "the update file (.qiru)")->required();
  app.add_flag("--yes,-y", a->yes, "answers Yes to the question at the start, for a bench");
  app.add_flag("--skip-same", a->skipSame,
               "answers No for a box that already has the file's version, shown as skipped");
  app.add_option("--report", a->report, "writes a JSON report, one row per box as it ends")
      ->type_name("FILE.json");
  app.add_option("--csv", a->csv, "writes a CSV report, one row per box as it ends")
      ->type_name("FILE");
  app.add_flag("--no-wait", a->noWait,
               "ends each box at its outcome, without waiting for it to restart");
  return [a] { return RunCommand(*a); };
}

const std::string kFullHelp = std::string(kHelp) + qir::tool::kReportFieldsHelp;
const qir::tool::Registrar kStation({"station", kFullHelp.c_str(), Define});

}  // namespace
