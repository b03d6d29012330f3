// Runs a shell command line and collects what it prints, for tests that drive
// the programs (qirtool, boxsim) from outside.
#pragma once

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

namespace qir::test {

struct Result {
  int status = -1;  // the exit status; -1 when it did not exit normally
  std::string out;  // its standard output
};

inline Result Shell(const std::string& cmd) {
  Result r;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return r;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
  const int status = ::pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

}  // namespace qir::test
