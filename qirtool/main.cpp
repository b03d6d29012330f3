// qirtool: the console front end over lineutil's core, for scripted and
// batch servicing. Exit status 0 on success only.
#include <algorithm>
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

int BadUsage(const char* name, const char* usage, const std::string& why) {
  if (!why.empty()) qir::platform::PrintOut(stderr, "qirtool %s: %s\n", name, why.c_str());
  std::fprintf(stderr, "usage: qirtool %s %s\n", name, usage);
  return 2;
}

}  // namespace qir::tool

namespace {

using qir::tool::Command;

void PrintUsage(FILE* out) {
  std::fprintf(out, "usage:\n");
  for (const auto& c : qir::tool::Commands())
    std::fprintf(out, "  qirtool %s%s%s\n", c.name, *c.usage ? " " : "", c.usage);
  std::fprintf(out, "  qirtool help COMMAND   (or COMMAND --help: what it does, each option)\n");
}

int PrintHelp(const Command& c) {
  std::printf("usage: qirtool %s%s%s\n\n%s", c.name, *c.usage ? " " : "", c.usage, c.help);
  return 0;
}

const Command* Find(const std::string& name) {
  for (const auto& c : qir::tool::Commands())
    if (name == c.name) return &c;
  return nullptr;
}

int UnknownCommand(const std::string& name) {
  qir::platform::PrintOut(stderr, "qirtool: unknown command '%s'\n", name.c_str());
  PrintUsage(stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> all = qir::platform::CommandLineArguments(argc, argv);
  std::vector<std::string> args(all.begin() + (all.empty() ? 0 : 1), all.end());
  if (args.empty() || args[0] == "-h" || args[0] == "--help" ||
      (args[0] == "help" && args.size() == 1)) {
    PrintUsage(args.empty() ? stderr : stdout);
    return args.empty() ? 2 : 0;
  }
  if (args[0] == "help") {
    if (args.size() != 2) {
      std::fprintf(stderr, "qirtool help: takes one command name\n");
      PrintUsage(stderr);
      return 2;
    }
    const Command* c = Find(args[1]);
    return c ? PrintHelp(*c) : UnknownCommand(args[1]);
  }
  const Command* c = Find(args[0]);
  if (!c) return UnknownCommand(args[0]);
  if (std::find(args.begin() + 1, args.end(), "--help") != args.end()) return PrintHelp(*c);
  qir::LoadLibUsbK();
  int rc = c->run(std::vector<std::string>(args.begin() + 1, args.end()));
  qir::FreeLibUsbK();
  return rc;
}
