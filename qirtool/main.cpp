// qirtool: the console front end over lineutil's core, for scripted and
// batch servicing. Exit status 0 on success only; 2 for a command line that
// does not parse.
#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "Commands.h"
#include "libusbK.h"
#include "qir/Version.h"
#include "qir/platform/Console.h"

namespace {

using qir::cli::TParse;
constexpr int kBadUsage = 2;

int Usage(const CLI::App& program, FILE* out, int status) {
  qir::platform::PrintOut(out, "%s", qir::cli::ProgramUsage(program).c_str());
  return status;
}

int BadUse(const CLI::App& command, const std::string& why) {
  if (!why.empty())
    qir::platform::PrintOut(stderr, "qirtool %s: %s\n", command.get_name().c_str(), why.c_str());
  qir::platform::PrintOut(stderr, "%s\n", qir::cli::UsageLine(command).c_str());
  return kBadUsage;
}

}  // namespace

int main(int argc, char** argv) {
  if (qir::version::AnswerVersion(argc, argv, "qirtool")) return 0;
  std::vector<qir::tool::Command> commands = qir::tool::Commands();
  std::sort(commands.begin(), commands.end(),
            [](const auto& a, const auto& b) { return std::string(a.name) < b.name; });
  const auto program = qir::cli::MakeProgram(
      "qirtool",
      "qirtool help COMMAND or qirtool COMMAND --help: what it does, each option;\n"
      "qirtool --version: its version and licence");
  std::map<const CLI::App*, qir::tool::TRun> runs;
  for (const auto& c : commands) {
    CLI::App* app = qir::cli::AddCommand(*program, c.name, c.help);
    runs[app] = c.define(*app);
  }
  qir::cli::AddHelpCommand(*program);

  // The UTF-8 words, on Windows from the wide command line.
  const std::vector<std::string> all = qir::platform::CommandLineArguments(argc, argv);
  const TParse p = qir::cli::Parse(
      *program, std::vector<std::string>(all.begin() + (all.empty() ? 0 : 1), all.end()));
  switch (p.kind) {
    case TParse::TKind::NoCommand: return Usage(*program, stderr, kBadUsage);
    case TParse::TKind::UnknownCommand:
      qir::platform::PrintOut(stderr, "qirtool: unknown command '%s'\n", p.word.c_str());
      return Usage(*program, stderr, kBadUsage);
    case TParse::TKind::Help:
      if (!p.command) return Usage(*program, stdout, 0);
      qir::platform::PrintOut(stdout, "%s", qir::cli::HelpText(*p.command).c_str());
      return 0;
    case TParse::TKind::BadUse: return BadUse(*p.command, p.why);
    case TParse::TKind::Run: break;
  }
  qir::LoadLibUsbK();
  const int rc = runs.at(p.command)();
  qir::FreeLibUsbK();
  return rc;
}
