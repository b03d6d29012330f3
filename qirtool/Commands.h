// qirtool subcommands register themselves here, one source file each.
#pragma once

#include <string>
#include <vector>

namespace qir::tool {

struct Command {
  const char* name;
  const char* usage;  // arguments after the name, for the help text
  const char* help;   // what the command does and what each argument means
  int (*run)(const std::vector<std::string>& args);
};

void RegisterCommand(const Command& command);
// "qirtool NAME: WHY" and the command's usage line on standard error; 2, the
// exit status of a command line that does not parse.
int BadUsage(const char* name, const char* usage, const std::string& why);
const std::vector<Command>& Commands();

struct Registrar {
  explicit Registrar(const Command& c) { RegisterCommand(c); }
};

}  // namespace qir::tool
