// boxsim: attaches simulated boxes to a prefix and reports on them. Only
// dispatches; each command has a file of its own. Exit status 1 for a value
// that is refused, 2 for a command line that does not fit the usage.
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "Boxsim.h"
#include "CommandLine.h"
#include "qir/Version.h"
#include "qir/platform/Paths.h"

namespace {

using namespace qir::sim::boxsim;
using qir::cli::TParse;

struct Command {
  const char* name;
  const char* description;
  void (*define)(CLI::App& app, Args& a);
  int (*run)(Args& a);
};

const Command kCommands[] = {
    {"attach",
     "Attaches a simulated box to the prefix, as a serial port or by USB, and prints its\n"
     "device entry once the programs can list it.\n",
     DefineAttach, Attach},
    {"detach", "Detaches a box, or every box; each takes away what it added to the prefix.\n",
     DefineDetach, Detach},
    {"list", "Prints a line per attached box: instance id, port, mode and version.\n", DefineList,
     List},
    {"status", "Prints the state and the settings of an attached box.\n", DefineId, Status},
    {"log", "Prints the update payloads a box received, one a line in hex, attached or not.\n",
     DefineId, Log},
    {"firmware", "Writes a firmware image the simulated box accepts.\n", DefineFirmware, Firmware},
    {"recordings",
     "Writes the terminal's two test recordings, \"FSK 1234567890.WAV\" and\n"
     "\"DTMF 1234567890C.WAV\", into a folder.\n",
     DefineRecordings, Recordings},
    {"capture",
     "Writes a debug file of a simulated box's stream, as qirtool capture writes one,\n"
     "faster than real time.\n",
     DefineCapture, Capture},
};

constexpr int kBadUsage = 2;

int Usage(const CLI::App& program, FILE* out, int status) {
  std::fputs(qir::cli::ProgramUsage(program).c_str(), out);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (qir::version::AnswerVersion(argc, argv, "boxsim")) return 0;
  Args a;
  const auto program = qir::cli::MakeProgram(
      "boxsim", "boxsim help COMMAND or boxsim COMMAND --help: what it does, each option");
  std::map<const CLI::App*, int (*)(Args&)> runs;
  for (const Command& c : kCommands) {
    CLI::App* app = qir::cli::AddCommand(*program, c.name, c.description);
    c.define(*app, a);
    runs[app] = c.run;
  }
  qir::cli::AddHelpCommand(*program);

  const TParse p = qir::cli::Parse(*program, std::vector<std::string>(argv + 1, argv + argc));
  switch (p.kind) {
    case TParse::TKind::NoCommand: return Usage(*program, stderr, kBadUsage);
    case TParse::TKind::UnknownCommand:
      std::fprintf(stderr, "boxsim: unknown command '%s'\n", p.word.c_str());
      return Usage(*program, stderr, kBadUsage);
    case TParse::TKind::Help:
      if (!p.command) return Usage(*program, stdout, 0);
      std::fputs(qir::cli::HelpText(*p.command).c_str(), stdout);
      return 0;
    case TParse::TKind::BadUse:
      if (!p.why.empty()) return Fail(p.why);
      std::fprintf(stderr, "%s\n", qir::cli::UsageLine(*p.command).c_str());
      return kBadUsage;
    case TParse::TKind::Run: break;
  }
  if (a.prefix.empty()) a.prefix = qir::platform::QirPrefix();
  Repair(a);
  return runs.at(p.command)(a);
}
