#include "Commands.h"

#include <limits>

#include "CommandLine.h"

namespace qir::tool {

namespace {
std::vector<Command>& Registry() {
  static std::vector<Command> commands;
  return commands;
}
}  // namespace

void RegisterCommand(const Command& command) { Registry().push_back(command); }
const std::vector<Command>& Commands() { return Registry(); }

void AddEntry(CLI::App& app, std::string& entry) {
  app.add_option("ENTRY", entry, "the box's device entry, as qirtool list prints it")->required();
}

void AddSeconds(CLI::App& app, const std::string& help, double& seconds) {
  constexpr double kMaxSeconds = 1'000'000;
  // Any decimal above 0: the smallest double there is still counts.
  qir::cli::AddDecimal(app, "--seconds", "S",
                       help + ", such as 10 or 1.5, up to 1000000 (default: until Ctrl+C)",
                       std::numeric_limits<double>::denorm_min(), kMaxSeconds, seconds,
                       "--seconds takes a number of seconds above 0, up to 1000000");
}

}  // namespace qir::tool
