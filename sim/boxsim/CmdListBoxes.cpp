// boxsim list: one line per attached box, as it is now.
#include <cstdio>
#include <string>

#include "BoxSimConfig.h"
#include "Boxsim.h"

namespace qir::sim::boxsim {

int List(Args& a) {
  for (const std::string& id : LiveBoxes(a)) {
    SyncBox(StateRoot(a) / id, LivePid(StateRoot(a) / id));
    auto s = ParseKeyValues(ReadFile(StateRoot(a) / id / "status"));
    std::string mode = s["present"] == "no" ? "off" : s["mode"];
    std::printf("%s %s %s %s\n", id.c_str(), s["port"].c_str(), mode.c_str(), s["version"].c_str());
  }
  return 0;
}

}  // namespace qir::sim::boxsim
