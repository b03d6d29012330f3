// boxsim: attaches simulated boxes to a prefix and reports on them.
//
// Each attached box is a daemon with a state folder $PREFIX/boxsim/<instance>/
// holding pid, config, status, received (one update payload per line, hex)
// and daemon.log. `attach` returns once the box is in the registry and its
// port link exists, printing the box's device entry on stdout.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BoxCommands.h"
#include "BoxDebugOptions.h"
#include "BoxSimConfig.h"
#include "FirmwareImage.h"
#include "PtyBox.h"
#include "UsbBoxServer.h"
#include "qir/platform/Paths.h"

namespace fs = std::filesystem;
using namespace qirsim;

namespace {

constexpr char kUsageAttach[] =
    "usage:\n"
    "  boxsim attach [--prefix DIR] [--usb] [--instance ID] [--port COMn] [--version TEXT]\n"
    "                [--lines N] [--protocol 1|2|3|5|A] [--drop-ms N] [--version-zero yes|no]\n"
    "                [--fault no-return|short-first-reply|bad-checksum=K|long-ack=K|silent=K]\n";
constexpr char kUsageOthers[] =
    "  boxsim detach [--prefix DIR] ID|--all\n"
    "  boxsim list [--prefix DIR]\n"
    "  boxsim status [--prefix DIR] ID\n"
    "  boxsim log [--prefix DIR] ID\n"
    "  boxsim firmware --version TEXT --size N -o FILE\n";

const std::string kUsage = std::string(kUsageAttach) + kDebugOptionsUsage + kUsageOthers;

std::atomic<bool> g_stop{false};
std::atomic<uint64_t> g_syncRequests{0};

void OnSignal(int) { g_stop = true; }
void OnSyncSignal(int) { ++g_syncRequests; }

// Microseconds on the monotonic clock, which every process shares.
uint64_t MonotonicUs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "boxsim: %s\n", message.c_str());
  return 1;
}

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A file that readers never see half-written.
bool WriteFileAtomic(const fs::path& p, const std::string& text) {
  fs::path tmp = p;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!(out << text)) return false;
  }
  std::error_code ec;
  fs::rename(tmp, p, ec);
  return !ec;
}

struct Args {
  std::vector<std::string> words;  // positional
  std::string prefix;
  bool usb = false;
  bool all = false;
  BoxConfig config;
  bool instanceGiven = false;
  std::string firmwareVersion;
  std::string size;
  std::string output;
};

bool ParseArgs(int argc, char** argv, Args& a, std::string& error) {
  a.config.port.clear();  // lowest free unless --port
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) {
        error = arg + " needs a value";
        return false;
      }
      out = argv[++i];
      return true;
    };
    std::string v;
    if (arg == "--usb") a.usb = true;
    else if (arg == "--all") a.all = true;
    else if (arg == "--prefix") { if (!value(a.prefix)) return false; }
    else if (arg == "--instance") {
      if (!value(a.config.instanceId)) return false;
      a.instanceGiven = true;
    } else if (arg == "--port") {
      if (!value(v)) return false;
      if (v.size() < 4 || (v.rfind("COM", 0) != 0 && v.rfind("com", 0) != 0) ||
          !ParseNumber(v.substr(3), 1, 255)) {
        error = "--port takes a name COM1 to COM255";
        return false;
      }
      a.config.port = "COM" + v.substr(3);
    } else if (arg == "--version") {
      if (!value(v)) return false;
      a.config.version = a.firmwareVersion = v;
    } else if (arg == "--lines") {
      if (!value(v)) return false;
      auto n = ParseNumber(v, 1, 8);
      if (!n) { error = "--lines takes 1 to 8"; return false; }
      a.config.lines = static_cast<int>(*n);
    } else if (arg == "--protocol") {
      if (!value(v)) return false;
      auto p = ParseProtocol(v);
      if (!p) { error = "--protocol takes 1, 2, 3, 5 or A"; return false; }
      a.config.protocol = *p;
    } else if (arg == "--drop-ms") {
      if (!value(v)) return false;
      auto n = ParseNumber(v, 0, 3'600'000);
      if (!n) { error = "--drop-ms takes 0 to 3600000"; return false; }
      a.config.dropMs = static_cast<uint32_t>(*n);
    } else if (arg == "--version-zero") {
      if (!value(v)) return false;
      if (v != "yes" && v != "no") { error = "--version-zero takes yes or no"; return false; }
      a.config.versionZero = v == "yes";
    } else if (arg == "--fault") {
      if (!value(v)) return false;
      auto f = ParseFault(v);
      if (!f) { error = "unknown fault " + v; return false; }
      a.config.fault = *f;
    } else if (IsDebugOption(arg)) {
      if (!value(v) || !ApplyDebugOption(arg, v, a.config.debug, error)) return false;
    } else if (arg == "--size") { if (!value(a.size)) return false; }
    else if (arg == "-o") { if (!value(a.output)) return false; }
    else if (!arg.empty() && arg[0] == '-') { error = "unknown option " + arg; return false; }
    else a.words.push_back(arg);
  }
  if (a.prefix.empty()) a.prefix = qir::platform::QirPrefix();
  return true;
}

fs::path StateRoot(const Args& a) { return fs::path(a.prefix) / "boxsim"; }

bool ValidInstance(const std::string& id) {
  if (id.empty() || id == "." || id == "..") return false;
  for (char c : id)
    if (c == '/' || c == '\\' || c == '[' || c == ']' || static_cast<unsigned char>(c) < 33) return false;
  return true;
}

// The daemon's pid while it runs; 0 otherwise.
pid_t LivePid(const fs::path& state) {
  auto pid = ParseNumber(ReadFile(state / "pid"), 1, 0x7FFFFFFF);
  if (!pid) return 0;
  if (::kill(static_cast<pid_t>(*pid), 0) != 0 && errno != EPERM) return 0;
  return static_cast<pid_t>(*pid);
}

// Has the daemon bring its status and log files up to this moment, so what
// a program did before is in them. A daemon that does not answer leaves
// the files as they are.
void SyncBox(const fs::path& state, pid_t pid) {
  uint64_t since = MonotonicUs();
  if (::kill(pid, SIGUSR1) != 0) return;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (std::chrono::steady_clock::now() < deadline) {
    auto asOf = ParseNumber(ReadFile(state / "synced"), 0, std::numeric_limits<long long>::max());
    if (asOf && static_cast<uint64_t>(*asOf) >= since) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::fprintf(stderr, "boxsim: %s did not answer; its report may be behind\n",
               state.filename().c_str());
}

std::vector<std::string> LiveBoxes(const Args& a) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(StateRoot(a), ec))
    if (e.is_directory() && LivePid(e.path())) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (uint8_t b : bytes) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

std::string StatusText(const BoxStatus& s, const std::string& transport, const std::string& port,
                       const std::string& entry) {
  std::ostringstream out;
  out << "transport=" << transport << "\n"
      << "port=" << port << "\n"
      << "entry=" << entry << "\n"
      << "present=" << (s.present ? "yes" : "no") << "\n"
      << "mode=" << ModeName(s.mode) << "\n"
      << "version=" << s.version << "\n"
      << "protocol=" << qir::box::ProtocolChar(s.protocol) << "\n"
      << "line=" << (s.lineOpen ? "open" : "closed") << "\n"
      << "rate=" << s.rate << "\n"
      << "payloads=" << s.payloads << "\n"
      << "debug-requests=" << s.debugRequests << "\n";
  return out.str();
}

// The daemon: serves the box until SIGTERM, then removes what it added.
// `ready` gets one line, "ready ENTRY" or "error MESSAGE".
int Serve(const Args& a, const fs::path& state, int ready) {
  auto tell = [&](const std::string& line) {
    if (ready < 0) return;
    std::string l = line + "\n";
    if (::write(ready, l.data(), l.size()) < 0) std::perror("boxsim: ready pipe");
    ::close(ready);
    ready = -1;
  };
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);
  struct sigaction sync {};
  sync.sa_handler = OnSyncSignal;
  ::sigaction(SIGUSR1, &sync, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  BoxModel box(a.config);
  std::unique_ptr<PtyBox> pty;
  std::thread usb;
  std::atomic<int> usbResult{-1};
  std::string entry, port;
  if (a.usb) {
    usb = std::thread([&] { usbResult = RunUsbBox(box, a.prefix, g_stop); });
    // The USB server has no signal of its own for "attached": give it a
    // moment to fail.
    for (int i = 0; i < 20 && usbResult < 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (usbResult >= 0) {
      usb.join();
      tell("error the USB box could not be served (see " + (state / "daemon.log").string() + ")");
      return 1;
    }
    entry = a.config.instanceId;
    port = "usb";
  } else {
    pty = std::make_unique<PtyBox>(box, a.prefix);
    std::string error;
    if (!pty->Start(error)) {
      tell("error " + error);
      return 1;
    }
    entry = pty->Entry();
  }
  WriteFileAtomic(state / "pid", std::to_string(::getpid()));
  std::string lastStatus;
  size_t logged = 0;
  std::ofstream received(state / "received", std::ios::trunc);
  auto update = [&] {
    if (pty) port = pty->Port(), entry = pty->Entry();
    std::string status = StatusText(box.Status(SteadyNowMs()), a.usb ? "usb" : "serial", port, entry);
    if (status != lastStatus && WriteFileAtomic(state / "status", status)) lastStatus = status;
    std::vector<std::vector<uint8_t>> payloads = box.Payloads();
    for (; logged < payloads.size(); ++logged) received << Hex(payloads[logged]) << "\n";
    received.flush();
  };
  update();
  tell("ready " + entry);
  std::fprintf(stderr, "boxsim: %s attached\n", entry.c_str());
  uint64_t answered = 0;
  while (!g_stop && usbResult < 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    uint64_t requested = g_syncRequests;
    if (requested != answered) {
      // Everything that happened before this moment gets into the files.
      uint64_t asOf = MonotonicUs();
      if (pty) pty->Sync();
      update();
      WriteFileAtomic(state / "synced", std::to_string(asOf));
      answered = requested;
    } else {
      update();
    }
  }
  g_stop = true;
  if (usb.joinable()) usb.join();
  if (pty) pty->Stop();
  update();
  std::error_code ec;
  fs::remove(state / "status", ec);
  fs::remove(state / "pid", ec);
  std::fprintf(stderr, "boxsim: %s detached\n", entry.c_str());
  return usbResult > 0 ? usbResult.load() : 0;
}

int Attach(Args& a) {
  if (!a.instanceGiven) {
    for (int n = 1;; ++n) {
      char id[16];
      std::snprintf(id, sizeof id, "SIM%04d", n);
      if (!LivePid(StateRoot(a) / id)) {
        a.config.instanceId = id;
        break;
      }
    }
  }
  if (!ValidInstance(a.config.instanceId)) return Fail("invalid instance id " + a.config.instanceId);
  if (a.config.version.empty()) return Fail("the version text is empty");
  fs::path state = StateRoot(a) / a.config.instanceId;
  if (LivePid(state)) return Fail("box " + a.config.instanceId + " is already attached");
  std::error_code ec;
  fs::create_directories(state, ec);
  if (ec) return Fail("cannot make " + state.string() + ": " + ec.message());
  fs::remove(state / "pid", ec);
  if (!WriteFileAtomic(state / "config", ConfigText(a.config, a.usb)))
    return Fail("cannot write " + (state / "config").string());

  int pipefd[2];
  if (::pipe(pipefd) != 0) return Fail(std::string("pipe: ") + std::strerror(errno));
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) return Fail(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    ::close(pipefd[0]);
    ::setsid();
    int null = ::open("/dev/null", O_RDONLY);
    int log = ::open((state / "daemon.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (null >= 0) ::dup2(null, 0);
    if (log >= 0) {
      ::dup2(log, 1);
      ::dup2(log, 2);
    }
    std::_Exit(Serve(a, state, pipefd[1]));
  }
  ::close(pipefd[1]);
  std::string reply;
  char buf[512];
  ssize_t n;
  while ((n = ::read(pipefd[0], buf, sizeof buf)) > 0) reply.append(buf, static_cast<size_t>(n));
  ::close(pipefd[0]);
  while (!reply.empty() && reply.back() == '\n') reply.pop_back();
  if (reply.rfind("ready ", 0) == 0) {
    std::printf("%s\n", reply.substr(6).c_str());
    return 0;
  }
  if (reply.rfind("error ", 0) == 0) return Fail(reply.substr(6));
  return Fail("the box daemon ended before the box was attached (see " +
              (state / "daemon.log").string() + ")");
}

int Detach(const Args& a) {
  std::vector<std::string> ids;
  if (a.all) ids = LiveBoxes(a);
  else if (a.words.size() == 1) ids = a.words;
  else return Fail(std::string("detach needs an instance id or --all\n") + kUsage);
  int result = 0;
  for (const std::string& id : ids) {
    fs::path state = StateRoot(a) / id;
    pid_t pid = ValidInstance(id) ? LivePid(state) : 0;
    if (!pid) {
      result = Fail("box " + id + " is not attached");
      continue;
    }
    ::kill(pid, SIGTERM);
    // The daemon removes its pid file last, when everything else is gone.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (fs::exists(state / "pid") && LivePid(state) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (fs::exists(state / "pid") && LivePid(state)) result = Fail("box " + id + " did not stop");
  }
  return result;
}

int List(const Args& a) {
  for (const std::string& id : LiveBoxes(a)) {
    SyncBox(StateRoot(a) / id, LivePid(StateRoot(a) / id));
    auto s = ParseKeyValues(ReadFile(StateRoot(a) / id / "status"));
    std::string mode = s["present"] == "no" ? "off" : s["mode"];
    std::printf("%s %s %s %s\n", id.c_str(), s["port"].c_str(), mode.c_str(), s["version"].c_str());
  }
  return 0;
}

int Status(const Args& a) {
  if (a.words.size() != 1 || !ValidInstance(a.words[0])) return Fail("status needs an instance id");
  fs::path state = StateRoot(a) / a.words[0];
  pid_t pid = LivePid(state);
  if (!pid) return Fail("box " + a.words[0] + " is not attached");
  SyncBox(state, pid);
  BoxConfig config;
  bool usb = false;
  ParseConfigText(ReadFile(state / "config"), config, usb);
  std::printf("instance: %s\npid: %d\n", a.words[0].c_str(), static_cast<int>(pid));
  for (const auto& [k, v] : ParseKeyValues(ReadFile(state / "status"))) std::printf("%s: %s\n", k.c_str(), v.c_str());
  std::printf("lines: %d\ndrop-ms: %u\nversion-zero: %s\nfault: %s\ndebug-fault: %s\n", config.lines,
              config.dropMs, config.versionZero ? "yes" : "no", FaultText(config.fault).c_str(),
              DebugFaultText(config.debug.fault).c_str());
  return 0;
}

int Log(const Args& a) {
  if (a.words.size() != 1 || !ValidInstance(a.words[0])) return Fail("log needs an instance id");
  fs::path state = StateRoot(a) / a.words[0];
  fs::path file = state / "received";
  if (!fs::exists(file)) return Fail("box " + a.words[0] + " has no log");
  // A detached box's log stays readable.
  if (pid_t pid = LivePid(state)) SyncBox(state, pid);
  std::fputs(ReadFile(file).c_str(), stdout);
  return 0;
}

int Firmware(const Args& a) {
  if (a.firmwareVersion.empty() || a.size.empty() || a.output.empty())
    return Fail(std::string("firmware needs --version, --size and -o\n") + kUsage);
  auto size = ParseNumber(a.size, 1, 256LL * 1024 * 1024);
  if (!size) return Fail("--size takes a number of bytes");
  size_t header = kFirmwareMagicSize + 1 + a.firmwareVersion.size() + 4;
  if (static_cast<size_t>(*size) < header)
    return Fail("--size must be at least " + std::to_string(header) + " for this version text");
  std::vector<uint8_t> image;
  try {
    image = MakeFirmwareImage(a.firmwareVersion, static_cast<size_t>(*size) - header);
  } catch (const std::invalid_argument& e) {
    return Fail(e.what());
  }
  std::ofstream out(a.output, std::ios::binary | std::ios::trunc);
  if (!out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size())))
    return Fail("cannot write " + a.output);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs(kUsage.c_str(), stderr);
    return 2;
  }
  std::string command = argv[1];
  Args a;
  std::string error;
  if (!ParseArgs(argc, argv, a, error)) return Fail(error);
  if (command == "attach") return Attach(a);
  if (command == "detach") return Detach(a);
  if (command == "list") return List(a);
  if (command == "status") return Status(a);
  if (command == "log") return Log(a);
  if (command == "firmware") return Firmware(a);
  std::fputs(kUsage.c_str(), stderr);
  return 2;
}
