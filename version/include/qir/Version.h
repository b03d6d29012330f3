// The version and licence every program states, on its command line
// (--version) and in its About box.
#pragma once

#include <string>

namespace qir::version {

// The build's version: "0.2.0" from the commit tagged v0.2.0, else
// "0.2.0-dev+<commit>".
const char* Text();

// "PROGRAM VERSION", then the licence lines: what --version prints.
std::string VersionText(const std::string& program);

// The licence in a line, for --version and the About box.
extern const char* const kLicenceLine;

// Answers a command line that is exactly "PROGRAM --version": prints
// VersionText to standard output (a Windows window program's console too,
// when started from one) and returns true; any other command line is left
// to the program. One line at the top of every main().
bool AnswerVersion(int argc, char** argv, const std::string& program);

}  // namespace qir::version
