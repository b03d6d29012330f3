// boxsim detach: stops one box or all of them, each removing what it added.
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Boxsim.h"

namespace qir::sim::boxsim {

namespace fs = std::filesystem;

int Detach(Args& a) {
  std::vector<std::string> ids;
  if (a.all) ids = LiveBoxes(a);
  else if (a.words.size() == 1) ids = a.words;
  else return Fail("detach needs an instance id or --all");
  int result = 0;
  for (const std::string& id : ids) {
    fs::path state = StateRoot(a) / id;
    pid_t pid = ValidInstance(id) ? LivePid(state) : 0;
    if (!pid) {
      result = Fail("box " + id + " is not attached");
      continue;
    }
    ::kill(pid, SIGTERM);
    // The daemon removes its pid file last, when everything else is gone.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (fs::exists(state / "pid") && LivePid(state) &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (fs::exists(state / "pid") && LivePid(state)) result = Fail("box " + id + " did not stop");
  }
  return result;
}

}  // namespace qir::sim::boxsim
