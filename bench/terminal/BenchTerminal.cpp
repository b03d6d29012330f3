// bench_terminal: a box streaming caller reports without a pause at
// 921600 bit/s into the open terminal window and, in the same run and from
// the same stream, into tio (the Debian package), for 60 s unless told
// otherwise. Prints whether the log kept up (every byte kept and shown),
// the window's CPU share of one core against tio's, the longest stretch the
// window thread was busy without waiting for events, and what the log's
// store holds per byte.
//
//   bench_terminal [--seconds N] [--rate BITS] [--no-tio]
//
// Each of the two gets a pseudo-terminal of its own, written by a thread at
// the line rate: the window's is played as COM9 through a private prefix and
// read by the serial channel; tio opens its one by name and runs on a
// further pseudo-terminal that the bench reads and throws away, as a
// terminal would show it. tio's share is its process's; the window's is
// this process's less the bench's own threads.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "LogView.h"
#include "UnitCOM.h"
#include "UnitMain.h"
#include "UnitTerminal.h"
#include "qir/test/TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;

double CpuSeconds(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// A helper thread's own CPU, added up when it ends.
std::atomic<double> helperCpu{0};
struct THelperCpu {
  ~THelperCpu() {
    double now = helperCpu.load();
    const double mine = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    while (!helperCpu.compare_exchange_weak(now, now + mine)) {
    }
  }
};

// What the box sends: caller reports of every line, one after the other,
// each with a number of its own so a lost piece shows where it went.
class TReportStream {
 public:
  uint8_t Next() {
    if (at_ == line_.size()) {
      char text[32];
      std::snprintf(text, sizeof text, "L%dC%010llu@\r\n", static_cast<int>(count_ % 8) + 1,
                    static_cast<unsigned long long>(count_));
      line_ = text;
      ++count_;
      at_ = 0;
    }
    return static_cast<uint8_t>(line_[at_++]);
  }

 private:
  std::string line_;
  size_t at_ = 0;
  uint64_t count_ = 0;
};

// A box on a pseudo-terminal: a thread writes the stream at the rate. The
// slave side is left closed for the reader to open.
class TPtyBox {
 public:
  explicit TPtyBox(double bytesPerSecond) : rate_(bytesPerSecond) {
    char name[256] = {};
    int slave = -1;
    if (openpty(&master_, &slave, name, nullptr, nullptr) != 0) return;
    termios t{};
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    close(slave);
    name_ = name;
  }
  ~TPtyBox() {
    Stop();
    if (master_ >= 0) close(master_);
  }
  bool Ok() const { return master_ >= 0; }
  const std::string& SlaveName() const { return name_; }
  void Stop() {
    stop_ = true;
    if (writer_.joinable()) writer_.join();
  }
  void Start() {
    writer_ = std::thread([this] {
      THelperCpu cpu;
      const auto start = Clock::now();
      uint8_t chunk[4096];
      while (!stop_) {
        const uint64_t due = static_cast<uint64_t>(
            std::chrono::duration<double>(Clock::now() - start).count() * rate_);
        size_t n = static_cast<size_t>(std::min<uint64_t>(due - sent, sizeof chunk));
        for (size_t i = 0; i < n; ++i) chunk[i] = stream_.Next();
        size_t off = 0;
        while (off < n && !stop_) {
          const ssize_t w = write(master_, chunk + off, n - off);
          if (w > 0) off += static_cast<size_t>(w);
          else std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        sent += off;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  }
  std::atomic<uint64_t> sent{0};

 private:
  double rate_;
  int master_ = -1;
  std::string name_;
  std::atomic<bool> stop_{false};
  std::thread writer_;
  TReportStream stream_;
};

// tio on a terminal of its own, whose output is read and counted.
class TTio {
 public:
  TTio(const std::string& device, double bits, const std::string& home) {
    termios t{};
    cfmakeraw(&t);
    winsize size{40, 120, 0, 0};
    pid_ = forkpty(&master_, nullptr, &t, &size);
    if (pid_ == 0) {
      setenv("HOME", home.c_str(), 1);
      const std::string rate = std::to_string(static_cast<long>(bits));
      execlp("tio", "tio", "-b", rate.c_str(), device.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    if (pid_ < 0) return;
    drain_ = std::thread([this] {
      THelperCpu cpu;
      char buffer[65536];
      std::string head;
      while (!stop_) {
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        const ssize_t n = read(master_, buffer, sizeof buffer);
        if (n <= 0) break;
        shown += static_cast<uint64_t>(n);
        if (!connected && head.size() < 4096) {
          head.append(buffer, static_cast<size_t>(n));
          if (head.find("Connected") != std::string::npos) connected = true;
        }
      }
    });
  }
  ~TTio() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    stop_ = true;
    if (drain_.joinable()) drain_.join();
    if (master_ >= 0) close(master_);
  }
  bool Started() const { return pid_ > 0; }
  // utime + stime of the process so far.
  double CpuSeconds() const {
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string skip;
    for (int i = 3; i < 14; ++i) fields >> skip;  // state ... cmajflt
    unsigned long long user = 0, system = 0;
    fields >> user >> system;
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  std::atomic<bool> connected{false};
  std::atomic<uint64_t> shown{0};

 private:
  pid_t pid_ = -1;
  int master_ = -1;
  std::atomic<bool> stop_{false};
  std::thread drain_;
};

// Busy stretches of the window thread: from the first event it handles
// after a wait to its next wait for events.
class TTimedApplication : public QApplication {
 public:
  using QApplication::QApplication;
  void Measure() {
    clock_.start();
    connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, this,
            [this] {
              if (!busy_) return;
              const qint64 busy = clock_.nsecsElapsed() - start_;
              if (busy > longest_) longest_ = busy, longestAt_ = start_;
              if (busy > kGoalNs) ++overGoal_;
              ++stretches_;
              busy_ = false;
            });
  }
  bool notify(QObject* receiver, QEvent* event) override {
    if (depth_ == 0 && !busy_ && clock_.isValid()) {
      busy_ = true;
      start_ = clock_.nsecsElapsed();
    }
    ++depth_;
    const bool handled = QApplication::notify(receiver, event);
    --depth_;
    return handled;
  }
  double LongestBusyMs() const { return static_cast<double>(longest_) / 1e6; }
  double LongestAtS() const { return static_cast<double>(longestAt_) / 1e9; }
  long OverGoal() const { return overGoal_; }
  long Stretches() const { return stretches_; }
  static constexpr qint64 kGoalNs = 16'000'000;

 private:
  QElapsedTimer clock_;
  int depth_ = 0;
  bool busy_ = false;
  qint64 start_ = 0, longest_ = 0, longestAt_ = 0;
  long overGoal_ = 0, stretches_ = 0;
};

long RssKiB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Characters in the view's rows, walked from the start.
uint64_t RowCharacters(const qir::TTerminalLog& log) {
  uint64_t characters = 0;
  qir::TTerminalLog::TRow row = log.RowFrom(0);
  for (size_t i = 0; i < log.Rows(); ++i, row = log.RowFrom(row.next))
    characters += row.end - row.begin;
  return characters;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 60;
  double bits = 921600;
  bool withTio = true;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--seconds" && i + 1 < argc) seconds = std::atof(argv[++i]);
    else if (a == "--rate" && i + 1 < argc) bits = std::atof(argv[++i]);
    else if (a == "--no-tio") withTio = false;
    else {
      std::fprintf(stderr, "usage: bench_terminal [--seconds N] [--rate BITS] [--no-tio]\n");
      return 2;
    }
  }
  const double bytesPerSecond = bits / 10;  // 8 data bits, a start and a stop bit

  int qtArgc = 1;
  TTimedApplication app(qtArgc, argv);
  qir::InitApplication();
  qir::test::TempPrefix prefix;
  TPtyBox windowBox(bytesPerSecond), tioBox(bytesPerSecond);
  if (!windowBox.Ok() || !tioBox.Ok()) {
    std::fprintf(stderr, "bench_terminal: no pseudo-terminal\n");
    return 1;
  }
  std::filesystem::create_directories(prefix.Path() / "dosdevices");
  std::filesystem::create_symlink(windowBox.SlaveName(), prefix.Path() / "dosdevices" / "com9");

  std::unique_ptr<TTio> tio;
  if (withTio) {
    tio = std::make_unique<TTio>(tioBox.SlaveName(), bits, prefix.Path().string());
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (tio->Started() && !tio->connected && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!tio->connected) {
      std::fprintf(stderr, "bench_terminal: tio did not connect (is the tio package installed?)\n");
      return 1;
    }
  }

  struct TNoSound : qir::TSoundPlayer {
    bool Play(const std::string&) override { return false; }
    void Stop() override {}
  } noSound;
  qir::TFormTerminal form([](const qir::DeviceEntry&) { return std::make_unique<qir::TCOMPort>(); },
                          &noSound);
  form.Terminal.DeviceEntry = "BENCH [COM9]";
  form.ComboBaudrate->setCurrentText(QString::number(static_cast<long>(bits)));
  form.show();
  if (!form.Terminal.Channel || !form.Terminal.Channel->IsOpen()) {
    std::fprintf(stderr, "bench_terminal: the channel did not open\n");
    return 1;
  }
  // The window's first showing (fonts found, first paint) before streaming.
  for (QElapsedTimer settle; !settle.isValid() || settle.elapsed() < 300;) {
    if (!settle.isValid()) settle.start();
    app.processEvents(QEventLoop::AllEvents, 50);
  }
  form.Terminal.ClearLog();  // the identify answer's absence aside, start clean

  const long rssStart = RssKiB();
  const double cpuStart = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
  const double tioStart = tio ? tio->CpuSeconds() : 0;
  const uint64_t tioShownStart = tio ? tio->shown.load() : 0;
  windowBox.Start();
  if (tio) tioBox.Start();
  QElapsedTimer wall;
  wall.start();
  app.Measure();
  // The event loop's pulse, as a user feels it: a 10 ms timer notes the
  // longest gap between its ticks.
  qint64 lastPulse = 0, longestGap = 0;
  QTimer pulse;
  pulse.setInterval(10);
  QObject::connect(&pulse, &QTimer::timeout, [&] {
    const qint64 now = wall.elapsed();
    longestGap = std::max(longestGap, now - lastPulse);
    lastPulse = now;
  });
  pulse.start();
  // Growth once warm: from a quarter of the run on, against the log's.
  long rssWarm = 0;
  size_t logWarm = 0;
  QTimer::singleShot(static_cast<int>(seconds * 250), &app, [&] {
    rssWarm = RssKiB();
    logWarm = form.Terminal.LogStore().Size();
  });
  // At the end the boxes stop sending; the window has half a second more to
  // show what is still on its way, as a user would see it.
  QTimer::singleShot(static_cast<int>(seconds * 1000), &app, [&] {
    windowBox.Stop();
    tioBox.Stop();
    QTimer::singleShot(500, &app, [&] {
      form.TimerRead->stop();
      app.quit();
    });
  });
  app.exec();
  const double elapsed = wall.elapsed() / 1000.0;
  const double tioCpu = tio ? tio->CpuSeconds() - tioStart : 0;
  const uint64_t tioShown = tio ? tio->shown.load() - tioShownStart : 0;
  tio.reset();
  const double cpu = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpuStart - helperCpu.load();
  const long rssEnd = RssKiB();

  const uint64_t sent = windowBox.sent.load();
  const qir::TTerminalLog& store = form.Terminal.LogStore();
  const std::string log = store.Text();
  // Each report's CR LF is one line break in the log: two bytes, no character.
  const size_t breaks = static_cast<size_t>(std::count(log.begin(), log.end(), '\n'));
  TReportStream expected;
  size_t same = 0;
  while (same < log.size() && static_cast<uint8_t>(log[same]) == expected.Next()) ++same;
  const QScrollBar* bar = form.Memo1->verticalScrollBar();
  const int bottomRow = form.Memo1->RowAt(QPoint(4, form.Memo1->viewport()->height() - 6));

  std::printf("platform            %s, pseudo-terminal boxes\n",
              qPrintable(QGuiApplication::platformName()));
  std::printf("duration            %.1f s at %.0f bit/s (%.0f bytes/s)\n", elapsed, bits,
              bytesPerSecond);
  std::printf("bytes sent          %llu\n", static_cast<unsigned long long>(sent));
  std::printf("bytes in the log    %zu (%s)\n", log.size(),
              log.size() == sent && same == log.size() ? "every byte" : "NOT every byte");
  if (same < log.size()) std::printf("log differs from what was sent from byte %zu on\n", same);
  std::printf("characters in rows  %llu for %zu expected; %s\n",
              static_cast<unsigned long long>(RowCharacters(store)), log.size() - 2 * breaks,
              bar->value() == bar->maximum() && bottomRow == static_cast<int>(store.Rows()) - 1
                  ? "the end in view"
                  : "NOT the end in view");
  std::printf("window CPU          %.2f s = %.2f %% of one core\n", cpu, 100.0 * cpu / elapsed);
  if (withTio) {
    std::printf(
        "tio CPU             %.2f s = %.2f %% of one core (%llu bytes to its terminal for "
        "%llu sent)\n",
        tioCpu, 100.0 * tioCpu / elapsed, static_cast<unsigned long long>(tioShown),
        static_cast<unsigned long long>(tioBox.sent.load()));
    std::printf("window / tio        %.2f\n", tioCpu > 0 ? cpu / tioCpu : 0.0);
  }
  std::printf(
      "longest busy        %.1f ms of the window thread without waiting for events, "
      "%.1f s into the run; %ld of %ld stretches over 16 ms\n",
      app.LongestBusyMs(), app.LongestAtS(), app.OverGoal(), app.Stretches());
  std::printf("longest loop pause  %lld ms (10 ms pulse)\n", static_cast<long long>(longestGap));
  std::printf("log store           %zu bytes held for %zu in the log: %.3f bytes per byte\n",
              store.MemoryUsed(), store.Size(),
              store.Empty() ? 0.0 : static_cast<double>(store.MemoryUsed()) / store.Size());
  std::printf("process memory      %ld KiB at start, %ld KiB at end: +%.2f bytes per log byte\n",
              rssStart, rssEnd,
              log.empty() ? 0.0 : 1024.0 * static_cast<double>(rssEnd - rssStart) / log.size());
  if (log.size() > logWarm)
    std::printf(
        "  once warm         +%.2f bytes per log byte (from %ld KiB at a quarter of the run)\n",
        1024.0 * static_cast<double>(rssEnd - rssWarm) / static_cast<double>(log.size() - logWarm),
        rssWarm);
  return 0;
}
