// The state folders of attached boxes, as the commands read and write them.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>
#include <thread>

#include "BoxSimConfig.h"
#include "Boxsim.h"
#include "ProcessLife.h"
#include "PtyBox.h"
#include "UsbDeviceServer.h"

namespace qir::sim::boxsim {

namespace fs = std::filesystem;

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

fs::path StateRoot(const Args& a) { return fs::path(a.prefix) / "boxsim"; }

bool ValidInstance(const std::string& id) {
  if (id.empty() || id == "." || id == "..") return false;
  for (char c : id)
    if (c == '/' || c == '\\' || c == '[' || c == ']' || static_cast<unsigned char>(c) < 33)
      return false;
  return true;
}

pid_t LivePid(const fs::path& state) {
  auto pid = ParseNumber(ReadFile(state / "pid"), 1, 0x7FFFFFFF);
  if (!pid) return 0;
  if (::kill(static_cast<pid_t>(*pid), 0) != 0 && errno != EPERM) return 0;
  // The pid may have gone to another process since the daemon ended.
  auto started = ParseNumber(ReadFile(state / "started"), 0, std::numeric_limits<long long>::max());
  if (started && !ProcessAlive(static_cast<pid_t>(*pid), static_cast<uint64_t>(*started))) return 0;
  return static_cast<pid_t>(*pid);
}

void RecordDaemon(const fs::path& state) {
  WriteFileAtomic(state / "started", std::to_string(ProcessStartTime(::getpid())));
  WriteFileAtomic(state / "pid", std::to_string(::getpid()));
}

void Repair(const Args& a) {
  PtyBox::RemoveLeftovers(a.prefix);
  UsbDeviceServer::RemoveLeftovers(a.prefix);
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(StateRoot(a), ec)) {
    std::error_code fec;
    if (!fs::exists(e.path() / "pid", fec) || LivePid(e.path())) continue;
    // A daemon that ended by a signal left its files as if it still ran.
    for (const char* name : {"status", "pid", "started"}) fs::remove(e.path() / name, fec);
    std::ofstream(e.path() / "daemon.log", std::ios::app)
        << "boxsim: the box's process had ended without detaching; what it left was removed\n";
  }
}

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

}  // namespace qir::sim::boxsim
