// qirtool subcommands register themselves here, one source file each.
#pragma once

#include <string>
#include <vector>

namespace qir::tool {

struct Command {
  const char* name;
  const char* usage;  // arguments after the name, for the help text
  int (*run)(const std::vector<std::string>& args);
};

void RegisterCommand(const Command& command);
const std::vector<Command>& Commands();

struct Registrar {
  explicit Registrar(const Command& c) { RegisterCommand(c); }
};

}  // namespace qir::tool
