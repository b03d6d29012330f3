// qirtool: the console front end over lineutil's core, for scripted and
// batch servicing. Exit status 0 on success only.
#include <cstdio>
#include <string>
#include <vector>

#include "Commands.h"
#include "libusbK.h"
#include "qir/platform/Console.h"

namespace qir::tool {

namespace {
std::vector<Command>& Registry() {
  static std::vector<Command> commands;
  return commands;
}
}  // namespace

void RegisterCommand(const Command& command) { Registry().push_back(command); }
const std::vector<Command>& Commands() { return Registry(); }

}  // namespace qir::tool

namespace {

void PrintUsage(FILE* out) {
  std::fprintf(out, "usage:\n");
  for (const auto& c : qir::tool::Commands())
    std::fprintf(out, "  qirtool %s %s\n", c.name, c.usage);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> all = qir::platform::CommandLineArguments(argc, argv);
  std::vector<std::string> args(all.begin() + (all.empty() ? 0 : 1), all.end());
  if (args.empty() || args[0] == "-h" || args[0] == "--help") {
    PrintUsage(args.empty() ? stderr : stdout);
    return args.empty() ? 2 : 0;
  }
  for (const auto& c : qir::tool::Commands()) {
    if (args[0] != c.name) continue;
    qir::LoadLibUsbK();
    int rc = c.run(std::vector<std::string>(args.begin() + 1, args.end()));
    qir::FreeLibUsbK();
    return rc;
  }
  qir::platform::PrintOut(stderr, "qirtool: unknown command '%s'\n", args[0].c_str());
  PrintUsage(stderr);
  return 2;
}
