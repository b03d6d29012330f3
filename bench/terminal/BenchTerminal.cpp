// bench_terminal: a box streaming caller reports without a pause at
// 921600 bit/s into the open terminal window, for 60 s unless told
// otherwise. Prints whether the log kept up (every byte shown), the window
// thread's CPU share of one core, the longest pause of the event loop, and
// how memory grew against the log's text.
//
//   bench_terminal [--seconds N] [--rate BITS] [--pty]
//
// The box is an in-process channel that hands out bytes as the line rate
// lets them arrive, or with --pty a pseudo-terminal played as COM9 through a
// private prefix, written by a thread at that rate and read by the serial
// channel.
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "UnitCOM.h"
#include "UnitMain.h"
#include "UnitTerminal.h"
#include "qir/test/TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;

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

// The box in-process: bytes become readable as the line rate delivers them.
class TStreamChannel : public qir::TCDC {
 public:
  explicit TStreamChannel(double bytesPerSecond) : rate_(bytesPerSecond) {}
  uint64_t sent = 0;
  bool frozen = false;  // the box stops sending

  bool IsOpen() override { return open_; }
  bool Open(const std::string&, int32_t, int32_t timeout) override {
    open_ = true;
    timeout_ = timeout;
    start_ = Clock::now();
    return true;
  }
  void Close() override { open_ = false; }
  int32_t Read(uint8_t* buffer, int32_t count) override {
    if (!open_) return 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_);
    int32_t got = 0;
    for (;;) {
      const uint64_t due = Due();
      while (got < count && sent < due) buffer[got++] = stream_.Next(), ++sent;
      // A serial read returns when the buffer is full or the time-out passed.
      if (got == count || Clock::now() >= deadline) return got;
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  }
  int32_t Write(const uint8_t*, int32_t count) override { return open_ ? count : 0; }
  bool Purge() override { return open_; }

 private:
  uint64_t Due() const {
    if (frozen) return sent;
    return static_cast<uint64_t>(std::chrono::duration<double>(Clock::now() - start_).count() *
                                 rate_);
  }
  double rate_;
  bool open_ = false;
  int32_t timeout_ = 0;
  Clock::time_point start_;
  TReportStream stream_;
};

// The box on a pseudo-terminal: a thread writes the stream at the rate.
class TPtyBox {
 public:
  TPtyBox(double bytesPerSecond, const qir::test::TempDir& prefix) : rate_(bytesPerSecond) {
    char name[256] = {};
    if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0) return;
    termios t{};
    tcgetattr(slave_, &t);
    cfmakeraw(&t);
    tcsetattr(slave_, TCSANOW, &t);
    // The port belongs to the program, which opens it exclusively.
    close(slave_);
    slave_ = -1;
    std::filesystem::create_directories(prefix.Path() / "dosdevices");
    std::filesystem::create_symlink(name, prefix.Path() / "dosdevices" / "com9");
  }
  ~TPtyBox() {
    Stop();
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }
  bool Ok() const { return master_ >= 0; }
  void Stop() {
    stop_ = true;
    if (writer_.joinable()) writer_.join();
  }
  void Start() {
    writer_ = std::thread([this] {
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
  int master_ = -1, slave_ = -1;
  std::atomic<bool> stop_{false};
  std::thread writer_;
  TReportStream stream_;
};

double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

long RssKiB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 60;
  double bits = 921600;
  bool pty = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--seconds" && i + 1 < argc) seconds = std::atof(argv[++i]);
    else if (a == "--rate" && i + 1 < argc) bits = std::atof(argv[++i]);
    else if (a == "--pty") pty = true;
    else {
      std::fprintf(stderr, "usage: bench_terminal [--seconds N] [--rate BITS] [--pty]\n");
      return 2;
    }
  }
  const double bytesPerSecond = bits / 10;  // 8 data bits, a start and a stop bit

  int qtArgc = 1;
  QApplication app(qtArgc, argv);
  qir::InitApplication();
  qir::test::TempPrefix prefix;
  std::unique_ptr<TPtyBox> ptyBox;
  TStreamChannel* channel = nullptr;
  qir::ChannelFactory factory;
  if (pty) {
    ptyBox = std::make_unique<TPtyBox>(bytesPerSecond, prefix);
    if (!ptyBox->Ok()) {
      std::fprintf(stderr, "bench_terminal: no pseudo-terminal\n");
      return 1;
    }
    factory = [](const qir::DeviceEntry&) { return std::make_unique<qir::TCOMPort>(); };
  } else {
    factory = [&](const qir::DeviceEntry&) {
      auto c = std::make_unique<TStreamChannel>(bytesPerSecond);
      channel = c.get();
      return c;
    };
  }

  struct TNoSound : qir::TSoundPlayer {
    bool Play(const std::string&) override { return false; }
    void Stop() override {}
  } noSound;
  qir::TFormTerminal form(factory, &noSound);
  form.Terminal.DeviceEntry = pty ? "BENCH [COM9]" : "BENCH";
  form.ComboBaudrate->setCurrentText(QString::number(static_cast<long>(bits)));
  form.show();
  if (!form.Terminal.Channel || !form.Terminal.Channel->IsOpen()) {
    std::fprintf(stderr, "bench_terminal: the channel did not open\n");
    return 1;
  }
  if (ptyBox) ptyBox->Start();
  form.Terminal.ClearLog();  // the identify answer's absence aside, start clean

  const long rssStart = RssKiB();
  const double cpuStart = ThreadCpuSeconds();
  QElapsedTimer wall;
  wall.start();
  // The event loop's pulse: a 10 ms timer notes the longest gap between ticks.
  qint64 last = 0, longestGap = 0;
  QTimer pulse;
  pulse.setInterval(10);
  QObject::connect(&pulse, &QTimer::timeout, [&] {
    const qint64 now = wall.elapsed();
    longestGap = std::max(longestGap, now - last);
    last = now;
  });
  pulse.start();
  // At the end the box stops sending; the window has half a second more to
  // show what is still on its way, as a user would see it.
  QTimer::singleShot(static_cast<int>(seconds * 1000), &app, [&] {
    if (ptyBox) ptyBox->Stop();
    else channel->frozen = true;
    QTimer::singleShot(500, &app, [&] {
      form.TimerRead->stop();
      app.quit();
    });
  });
  app.exec();
  const double elapsed = wall.elapsed() / 1000.0;
  const double cpu = ThreadCpuSeconds() - cpuStart;
  const long rssEnd = RssKiB();

  const uint64_t sent = pty ? ptyBox->sent.load() : channel->sent;
  const std::string& log = form.Terminal.Log();
  // Each report's CR LF is one line break in the log: two bytes, one shown.
  const QString shown = form.Memo1->document()->toRawText();
  size_t breaks = std::count(log.begin(), log.end(), '\n');
  std::printf("platform            %s%s\n", qPrintable(QGuiApplication::platformName()),
              pty ? ", pseudo-terminal box" : ", in-process box");
  std::printf("duration            %.1f s at %.0f bit/s (%.0f bytes/s)\n", elapsed, bits,
              bytesPerSecond);
  std::printf("bytes sent          %llu\n", static_cast<unsigned long long>(sent));
  std::printf("bytes in the log    %zu (%s)\n", log.size(),
              log.size() == sent ? "every byte" : "NOT every byte");
  TReportStream expected;
  size_t same = 0;
  while (same < log.size() && static_cast<uint8_t>(log[same]) == expected.Next()) ++same;
  if (same < log.size()) std::printf("log differs from what was sent from byte %zu on\n", same);
  std::printf("characters shown    %lld for %zu expected\n", static_cast<long long>(shown.size()),
              log.size() - breaks);
  std::printf("window thread CPU   %.2f s = %.1f %% of one core\n", cpu, 100.0 * cpu / elapsed);
  std::printf("longest loop pause  %lld ms (10 ms pulse)\n", static_cast<long long>(longestGap));
  std::printf("memory              %ld KiB at start, %ld KiB at end: +%.1f bytes per log byte\n",
              rssStart, rssEnd,
              log.empty() ? 0.0 : 1024.0 * static_cast<double>(rssEnd - rssStart) / log.size());
  return 0;
}
