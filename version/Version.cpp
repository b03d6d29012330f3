/*
 * Builds the version and licence text from Text() and kLicenceLine, and prints it when --version
 * is the sole argument.
 */
#include "qir/Version.h"

#include <cstdio>
#include <cstring>

#include "qir/platform/Console.h"

namespace qir::version {

const char* const kLicenceLine =
    "QIR Service Tools, under the MIT licence. The libraries they use and their\n"
    "licences are named in THIRD-PARTY, which comes with them.";

std::string VersionText(const std::string& program) {
  return program + " " + Text() + "\n" + kLicenceLine + "\n";
}

bool AnswerVersion(int argc, char** argv, const std::string& program) {
  // The count is tested first, so argv[1] is read only when it exists; "--version x" makes argc 3
  // and returns false.
  if (argc != 2 || std::strcmp(argv[1], "--version") != 0) return false;
  platform::UseParentConsole();
  platform::WriteOut(stdout, VersionText(program));
  std::fflush(stdout);
  return true;
}

}  // namespace qir::version
