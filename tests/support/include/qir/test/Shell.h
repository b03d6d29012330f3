// Running a command line in real time, as an end-to-end test drives the
// programs and boxsim.
#pragma once

#include <string>

namespace qir::test {

struct ShellResult {
  int status = -1;  // the exit status; -1 when the command did not exit
  std::string out;  // its standard output
};

// Runs `command` with /bin/sh and gathers its standard output.
ShellResult Shell(const std::string& command);

// `text` in single quotes for the shell (text without single quotes).
inline std::string Quote(const std::string& text) { return "'" + text + "'"; }

}  // namespace qir::test
