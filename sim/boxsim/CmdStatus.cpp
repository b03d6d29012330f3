// boxsim status: the state and settings of one attached box.
#include <cstdio>
#include <string>

#include "BoxDebugOptions.h"
#include "BoxSimConfig.h"
#include "Boxsim.h"

namespace qir::sim::boxsim {

namespace fs = std::filesystem;

int Status(Args& a) {
  if (a.words.size() != 1 || !ValidInstance(a.words[0])) return Fail("status needs an instance id");
  fs::path state = StateRoot(a) / a.words[0];
  pid_t pid = LivePid(state);
  if (!pid) return Fail("box " + a.words[0] + " is not attached");
  SyncBox(state, pid);
  BoxConfig config;
  bool usb = false;
  ParseConfigText(ReadFile(state / "config"), config, usb);
  std::printf("instance: %s\npid: %d\n", a.words[0].c_str(), static_cast<int>(pid));
  for (const auto& [k, v] : ParseKeyValues(ReadFile(state / "status")))
    std::printf("%s: %s\n", k.c_str(), v.c_str());
  std::printf("lines: %d\ndrop-ms: %u\nversion-zero: %s\nfault: %s\n", config.lines, config.dropMs,
              config.versionZero ? "yes" : "no", FaultText(config.fault).c_str());
  std::printf("model-lines: %d\ndeaf-fsk: %s\ndeaf-dtmf: %s\n",
              config.modelLines >= 0 ? config.modelLines : config.lines,
              LinesText(config.deafFsk).c_str(), LinesText(config.deafDtmf).c_str());
  std::printf("debug-fault: %s\n", DebugFaultText(config.debug.fault).c_str());
  return 0;
}

}  // namespace qir::sim::boxsim
