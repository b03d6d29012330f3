// boxsim: attaches simulated boxes to a prefix and reports on them. Only
// dispatches; each command has a file of its own.
#include <cstdio>
#include <string>

#include "Boxsim.h"

namespace {

struct Command {
  const char* name;
  int (*run)(qir::sim::boxsim::Args& a);
};

const Command kCommands[] = {
    {"attach", qir::sim::boxsim::Attach},
    {"detach", qir::sim::boxsim::Detach},
    {"list", qir::sim::boxsim::List},
    {"status", qir::sim::boxsim::Status},
    {"log", qir::sim::boxsim::Log},
    {"firmware", qir::sim::boxsim::Firmware},
    {"recordings", qir::sim::boxsim::Recordings},
};

}  // namespace

int main(int argc, char** argv) {
  using namespace qir::sim::boxsim;
  if (argc < 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const std::string command = argv[1];
  Args a;
  std::string error;
  if (!ParseArgs(argc, argv, a, error)) return Fail(error);
  for (const Command& c : kCommands)
    if (command == c.name) {
      Repair(a);
      return c.run(a);
    }
  std::fputs(kUsage, stderr);
  return 2;
}
