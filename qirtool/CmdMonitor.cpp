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
#include <string>
#include <thread>
#include <vector>

#include "Commands.h"
#include "ConsoleTerminal.h"
#include "NumberText.h"
#include "UnitCDC.h"
#include "UnitTerminalLogic.h"
#include "qir/platform/Clock.h"
#include "qir/platform/Console.h"
#include "qir/platform/Error.h"
#include "qir/platform/File.h"

namespace {

const char kName[] = "monitor";
const char kUsage[] = "ENTRY [--rate N] [--timestamps] [--log FILE] [--seconds S]";
const char kHelp[] =
    "A console terminal: prints what the box sends, sends each typed line without its\n"
    "line end, and follows the box when it leaves and comes back. Ctrl+C ends it\n"
    "(exit status 0).\n"
    "  ENTRY         the box's device entry, as qirtool list prints it\n"
    "  --rate N      the line speed in bit/s, 300 to 921600 (default 115200)\n"
    "  --timestamps  starts each printed line with the time it began\n"
    "  --log FILE    also appends what is printed to FILE\n"
    "  --seconds S   ends the monitor after S seconds, such as 10 or 1.5, up to 1000000\n"
    "                (default: until Ctrl+C)\n";
constexpr double kMaxSeconds = 1'000'000;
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

int RunMonitor(const std::vector<std::string>& args) {
  qir::tool::TArgs a;
  std::string error, rate;
  if (!qir::tool::ParseArgs(args, {"--rate", "--log", "--seconds"}, {"--timestamps"}, a, error) ||
      !qir::tool::RateOption(a, rate, error) || a.words.size() != 1)
    return qir::tool::BadUsage(kName, kUsage, error);
  double seconds = 0;  // 0: until a signal
  if (a.options.count("--seconds")) {
    const auto s = qir::ParseDecimal(a.options["--seconds"], 0, kMaxSeconds);
    if (!s || !(*s > 0))
      return qir::tool::BadUsage(kName, kUsage,
                                 "--seconds takes a number of seconds above 0, up to 1000000");
    seconds = *s;
  }
  const std::string entry = a.words[0];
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

const qir::tool::Registrar kMonitor({kName, kUsage, kHelp, RunMonitor});

}  // namespace
