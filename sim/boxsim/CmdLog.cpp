// boxsim log: the update payloads a box received, attached or not.
#include <cstdio>
#include <string>

#include "Boxsim.h"

namespace qir::sim::boxsim {

namespace fs = std::filesystem;

int Log(Args& a) {
  if (a.words.size() != 1 || !ValidInstance(a.words[0])) return Fail("log needs an instance id");
  fs::path state = StateRoot(a) / a.words[0];
  fs::path file = state / "received";
  if (!fs::exists(file)) return Fail("box " + a.words[0] + " has no log");
  // A detached box's log stays readable.
  if (pid_t pid = LivePid(state)) SyncBox(state, pid);
  std::fputs(ReadFile(file).c_str(), stdout);
  return 0;
}

}  // namespace qir::sim::boxsim
