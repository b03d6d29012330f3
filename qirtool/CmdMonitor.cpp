// qirtool monitor: a console terminal. Shows what the box sends, sends each
// typed line (without its line end, as the window's Send does), and when the
// box leaves the device list closes it and opens it again once it is back.
// Ends on Ctrl+C or a termination signal.
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <deque>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "CommandLine.h"
#include "Commands.h"
#include "ConsoleTerminal.h"
#include "UnitCDC.h"
#include "UnitTerminalLogic.h"
#include "qir/platform/Clock.h"
#include "qir/platform/Console.h"
#include "qir/platform/Error.h"
#include "qir/platform/File.h"

namespace {

const char kHelp[] =
    "A console terminal: prints what the box sends, sends each typed line without its\n"
    "line end, and follows the box when it leaves and comes back. Ctrl+C ends it\n"
    "(exit status 0).\n";
constexpr uint32_t kTick = 50;         // the window's read timer
constexpr uint32_t kListEvery = 1000;  // the main window's refresh

std::atomic<bool> gStop{false};
void OnSignal(int) { gStop = true; }

// Typed lines, read on a thread of their own so reading the box goes on.
// A read from standard input cannot be called off, so the reader may still
// be waiting for a line when the monitor has ended: it shares ownership of
// what it fills and touches nothing else. Input piped in faster than the box
// takes it waits in the pipe, not in memory.
class TTypedLines {
 public:
  TTypedLines() : queue_(std::make_shared<Queue>()) {
    std::thread([queue = queue_] {
      std::string line;
      while (std::getline(std::cin, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::unique_lock<std::mutex> lock(queue->mutex);
        queue->room.wait(lock, [&] { return queue->lines.size() < kMaxWaiting; });
        queue->lines.push_back(line);
      }
    }).detach();
  }
  std::deque<std::string> Take() {
    std::deque<std::string> lines;
    {
      std::lock_guard<std::mutex> lock(queue_->mutex);
      lines.swap(queue_->lines);
    }
    queue_->room.notify_one();
    return lines;
  }

 private:
  static constexpr size_t kMaxWaiting = 256;
  struct Queue {
    std::mutex mutex;
    std::condition_variable room;
    std::deque<std::string> lines;
  };
  std::shared_ptr<Queue> queue_;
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

struct TMonitorArgs {
  std::string entry, rate;
  bool timestamps = false;
  std::optional<std::string> log;
  double seconds = 0;  // 0: until a signal
};

int RunMonitor(const TMonitorArgs& a) {
  const std::string& entry = a.entry;
  const std::string& rate = a.rate;
  const double seconds = a.seconds;
  qir::tool::TConsoleTerminalHost host;
  host.timestamps = a.timestamps;
  if (a.log) {
    host.logFile = qir::platform::OpenFile(*a.log, "ab");
    if (!host.logFile) {
      qir::platform::PrintOut(stderr, "qirtool monitor: cannot write %s\n", a.log->c_str());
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
  // A box that is away is waited for; one that is there and cannot be
  // opened (another program holds it) ends the monitor, as it ends send.
  using qir::platform::ErrorKind;
  const ErrorKind why = terminal.Channel->OpenError().kind;
  if (!terminal.Channel->IsOpen() && why != ErrorKind::NotFound && why != ErrorKind::Gone) {
    if (host.logFile) std::fclose(host.logFile);
    return qir::tool::CannotOpen(entry, *terminal.Channel);
  }
  Note(host, terminal.Channel->IsOpen() ? "open at " + rate + " bit/s; type a line to send it"
                                        : "waiting for " + entry);
  TTypedLines typed;
  auto& clock = qir::platform::Clock();
  const uint32_t start = clock.TickCount();
  const auto timeUp = [&] { return seconds > 0 && clock.TickCount() - start >= seconds * 1000; };
  uint32_t lastList = start;
  while (!gStop && !timeUp()) {
    clock.Sleep(kTick);
    for (const std::string& line : typed.Take()) {
      if (gStop) break;  // Ctrl+C ends at once; lines not sent yet are dropped
      terminal.SendText(line);
    }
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

qir::tool::TRun Define(CLI::App& app) {
  auto a = std::make_shared<TMonitorArgs>();
  qir::tool::AddEntry(app, a->entry);
  qir::tool::AddRate(app, a->rate);
  app.add_flag("--timestamps", a->timestamps, "starts each printed line with the time it began");
  qir::cli::AddChecked(
      app, "--log", "FILE", "also appends what is printed to FILE",
      [a](const std::string& file) { return a->log = file, true; }, "");
  qir::tool::AddSeconds(app, "ends the monitor after S seconds", a->seconds);
  return [a] { return RunMonitor(*a); };
}

const qir::tool::Registrar kMonitor({"monitor", kHelp, Define});

}  // namespace
