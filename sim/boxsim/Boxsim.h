// What boxsim's commands share: the parsed command line and the state folder
// of each attached box.
//
// Each attached box is a daemon with a state folder $PREFIX/boxsim/<instance>/
// holding pid, config, status, received (one update payload per line, hex),
// synced and daemon.log.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "BoxModel.h"
#include "DebugCapture.h"

namespace CLI {
class App;
}

namespace qir::sim::boxsim {

struct Args {
  std::vector<std::string> words;  // positional
  std::string prefix;
  bool usb = false;
  bool all = false;
  BoxConfig config;
  bool instanceGiven = false;
  std::string firmwareVersion;
  bool versionGiven = false;
  long long size = 0;
  std::string output;
  TDebugCapture capture;
};

// Each command's arguments and options, with their help, filling `a`.
void DefineAttach(CLI::App& app, Args& a);
void DefineDetach(CLI::App& app, Args& a);
void DefineList(CLI::App& app, Args& a);
void DefineId(CLI::App& app, Args& a);  // status, log: the box's instance id
void DefineFirmware(CLI::App& app, Args& a);
void DefineRecordings(CLI::App& app, Args& a);
void DefineCapture(CLI::App& app, Args& a);

// Prints "boxsim: MESSAGE" on stderr and returns the failure status, 1.
int Fail(const std::string& message);

// The whole file; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& p);
// A file that readers never see half-written.
bool WriteFileAtomic(const std::filesystem::path& p, const std::string& text);

// Microseconds on the monotonic clock, which every process shares.
uint64_t MonotonicUs();

std::filesystem::path StateRoot(const Args& a);
// An instance id that names exactly one folder under the state root.
bool ValidInstance(const std::string& id);
// The daemon's pid while it runs; 0 otherwise.
pid_t LivePid(const std::filesystem::path& state);
// Records the calling process as the box's daemon.
void RecordDaemon(const std::filesystem::path& state);
// Takes away what boxes whose processes ended without detaching (killed by
// a signal) left in the prefix: port links, registry values, USB device
// folders, and their own pid and status. Every command runs it first.
void Repair(const Args& a);
// Has the daemon bring its status and log files up to this moment, so what
// a program did before is in them. A daemon that does not answer leaves
// the files as they are.
void SyncBox(const std::filesystem::path& state, pid_t pid);
// Instance ids of the boxes whose daemons run, sorted.
std::vector<std::string> LiveBoxes(const Args& a);

// The daemon: serves the box until SIGTERM, then removes what it added.
// `ready` gets one line, "ready ENTRY" or "error MESSAGE".
int Serve(const Args& a, const std::filesystem::path& state, int ready);

// The commands; each returns the process's exit status.
int Attach(Args& a);
int Detach(Args& a);
int List(Args& a);
int Status(Args& a);
int Log(Args& a);
int Firmware(Args& a);
int Recordings(Args& a);
int Capture(Args& a);

}  // namespace qir::sim::boxsim
