// qirtool monitor: a console terminal. Shows what the box sends, sends each
// typed line (without its line end, as the window's Send does), and when the
// box leaves the device list closes it and opens it again once it is back.
// Ends on Ctrl+C or a termination signal.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <deque>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Commands.h"
#include "ConsoleTerminal.h"
#include "UnitCDC.h"
#include "UnitTerminalLogic.h"
#include "qir/platform/Clock.h"
#include "qir/platform/Console.h"
#include "qir/platform/File.h"

namespace {

const char kUsage[] = "ENTRY [--rate N] [--timestamps] [--log FILE]";
constexpr uint32_t kTick = 50;         // the window's read timer
constexpr uint32_t kListEvery = 1000;  // the main window's refresh

std::atomic<bool> gStop{false};
void OnSignal(int) { gStop = true; }

// Typed lines, read on a thread of their own so reading the box goes on.
class TTypedLines {
 public:
  TTypedLines() {
    std::thread([this] {
      std::string line;
      while (std::getline(std::cin, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(line);
      }
    }).detach();
  }
  std::deque<std::string> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(lines_, {});
  }

 private:
  std::mutex mutex_;
  std::deque<std::string> lines_;
};

bool Listed(const std::string& entry) {
  qir::TStrings entries;
  qir::TCDC::ListDevices(&entries);
  for (const std::string& e : entries)
    if (e == entry) return true;
  return false;
}

void Note(qir::tool::TConsoleTerminalHost& host, const std::string& text) {
  host.EndLine();
  qir::platform::PrintOut(stderr, "qirtool monitor: %s\n", text.c_str());
}

int RunMonitor(const std::vector<std::string>& args) {
  qir::tool::TArgs a;
  std::string error;
  if (!qir::tool::ParseArgs(args, {"--rate", "--log"}, {"--timestamps"}, a, error) ||
      a.words.size() != 1) {
    if (!error.empty()) std::fprintf(stderr, "qirtool monitor: %s\n", error.c_str());
    std::fprintf(stderr, "usage: qirtool monitor %s\n", kUsage);
    return 2;
  }
  const std::string entry = a.words[0];
  const std::string rate = qir::tool::RateText(a);
  qir::tool::TConsoleTerminalHost host;
  host.timestamps = a.flags.count("--timestamps") > 0;
  if (a.options.count("--log")) {
    host.logFile = qir::platform::OpenFile(a.options["--log"], "ab");
    if (!host.logFile) {
      qir::platform::PrintOut(stderr, "qirtool monitor: cannot write %s\n",
                              a.options["--log"].c_str());
      return 1;
    }
  }
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);

  qir::TTerminal terminal(host, qir::SystemSoundPlayer());
  terminal.KeepLogText = false;
  terminal.DeviceEntry = entry;
  terminal.Attach();
  terminal.Open(rate);
  Note(host, terminal.Channel->IsOpen() ? "open at " + rate + " bit/s; type a line to send it"
                                        : "waiting for " + entry);
  TTypedLines typed;
  auto& clock = qir::platform::Clock();
  uint32_t lastList = clock.TickCount();
  while (!gStop) {
    clock.Sleep(kTick);
    for (const std::string& line : typed.Take()) terminal.SendText(line);
    if (terminal.Channel->IsOpen()) terminal.ReadAvailable();
    if (clock.TickCount() - lastList < kListEvery) continue;
    lastList = clock.TickCount();
    const bool listed = Listed(entry);
    if (!listed && terminal.Channel->IsOpen()) {
      terminal.Close();
      Note(host, "the box is gone; waiting for it to come back");
    } else if (listed && !terminal.Channel->IsOpen()) {
      terminal.Open(rate);
      if (terminal.Channel->IsOpen()) Note(host, "the box is back, open at " + rate + " bit/s");
    }
  }
  terminal.Close();
  host.EndLine();
  if (host.logFile) std::fclose(host.logFile);
  return 0;
}

const qir::tool::Registrar kMonitor({"monitor", kUsage, RunMonitor});

}  // namespace
