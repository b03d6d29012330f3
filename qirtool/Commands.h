// qirtool subcommands register themselves here, one source file each.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace qir::tool {

// Runs a command with the values its command line gave; the exit status.
using TRun = std::function<int()>;

struct Command {
  const char* name;
  const char* help;  // what the command does, the opening of its help text
  // Declares the command's arguments and options on `app`, each with its
  // help text; what it returns runs the command once they have parsed.
  TRun (*define)(CLI::App& app);
};

void RegisterCommand(const Command& command);
const std::vector<Command>& Commands();

struct Registrar {
  explicit Registrar(const Command& c) { RegisterCommand(c); }
};

// ENTRY, the box's device entry, as the commands that reach a box take it.
void AddEntry(CLI::App& app, std::string& entry);
// --seconds S, a time limit above 0, up to 1000000 seconds; `help` says what
// ends then. `seconds` stays as it is when the option is not given.
void AddSeconds(CLI::App& app, const std::string& help, double& seconds);

}  // namespace qir::tool
