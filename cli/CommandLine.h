// What qirtool and boxsim share of their command lines, on CLI11: commands
// whose help flag wins over everything else given, one help layout, option
// values checked as they are read (numbers through NumberText.h only), and
// one reading of what a parse came to, which each program words its own way.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "NumberText.h"

namespace qir::cli {

// A program of commands. `footer` ends its usage text.
std::unique_ptr<CLI::App> MakeProgram(const std::string& name, const std::string& footer);
// A command of `program`; `description` opens its help, as given.
CLI::App* AddCommand(CLI::App& program, const std::string& name, const std::string& description);
// "help [COMMAND]": the program's usage, or a command's help.
void AddHelpCommand(CLI::App& program);

// An option with a value; each time it is given, `take` gets the value, and
// a value it does not take (false) ends the parse with `refusal` as a usage
// error; `take` may also Refuse with words of its own.
// `value` names the value in the help, such as "N" or "FILE".
CLI::Option* AddChecked(CLI::App& app, const std::string& name, const std::string& value,
                        const std::string& help, std::function<bool(const std::string&)> take,
                        const std::string& refusal);

// Any text, such as a file name.
CLI::Option* AddText(CLI::App& app, const std::string& name, const std::string& value,
                     const std::string& help, std::string& out);

// Ends the parse as a usage error saying `refusal`, from an option's own
// callback.
[[noreturn]] void Refuse(const std::string& refusal);

// A whole number from `min` to `max`, kept as a number or in decimal digits;
// refused as "NAME takes a whole number MIN to MAX".
template <class T>
CLI::Option* AddWhole(CLI::App& app, const std::string& name, const std::string& value,
                      const std::string& help, long long min, long long max, T& out) {
  const std::string refusal =
      name + " takes a whole number " + std::to_string(min) + " to " + std::to_string(max);
  return AddChecked(
      app, name, value, help,
      [min, max, out = &out](const std::string& text) {
        const std::optional<long long> n = ParseWhole(text, min, max);
        if (!n) return false;
        if constexpr (std::is_same_v<T, std::string>) *out = std::to_string(*n);
        else *out = static_cast<T>(*n);
        return true;
      },
      refusal);
}

// A decimal such as 1.5 from `min` to `max`, refused with `refusal`.
CLI::Option* AddDecimal(CLI::App& app, const std::string& name, const std::string& value,
                        const std::string& help, double min, double max, double& out,
                        const std::string& refusal);

struct TParse {
  enum class TKind {
    Run,             // `command` with its values in place
    Help,            // the help of `command`, or the program's usage when it is null
    NoCommand,       // nothing given
    UnknownCommand,  // `word` names no command
    BadUse,          // `command`'s arguments do not parse: `why`, or empty when the
                     // words do not fit its usage
  };
  TKind kind = TKind::NoCommand;
  const CLI::App* command = nullptr;
  std::string word;
  std::string why;
};
// `args` are the words after the program's name, UTF-8.
TParse Parse(CLI::App& program, const std::vector<std::string>& args);

// "usage: PROGRAM COMMAND ARGS", the description and a line per argument and
// option.
std::string HelpText(const CLI::App& command);
// "usage:", a line per command, the footer.
std::string ProgramUsage(const CLI::App& program);
// "PROGRAM COMMAND ARGS" alone.
std::string UsageLine(const CLI::App& command);

}  // namespace qir::cli
