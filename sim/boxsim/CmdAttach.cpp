// boxsim attach: starts a box daemon and returns once the box is in the
// registry and its port link exists, printing its device entry on stdout.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "BoxSimConfig.h"
#include "Boxsim.h"

namespace qir::sim::boxsim {

namespace fs = std::filesystem;

int Attach(Args& a) {
  if (!a.instanceGiven) {
    for (int n = 1;; ++n) {
      char id[16];
      std::snprintf(id, sizeof id, "SIM%04d", n);
      if (!LivePid(StateRoot(a) / id)) {
        a.config.instanceId = id;
        break;
      }
    }
  }
  if (!ValidInstance(a.config.instanceId))
    return Fail("invalid instance id " + a.config.instanceId);
  // Without --version the box reports the model its line count makes.
  if (!a.versionGiven) a.config.version = FactoryVersion(a.config.lines);
  if (a.config.version.empty()) return Fail("the version text is empty");
  fs::path state = StateRoot(a) / a.config.instanceId;
  if (LivePid(state)) return Fail("box " + a.config.instanceId + " is already attached");
  std::error_code ec;
  fs::create_directories(state, ec);
  if (ec) return Fail("cannot make " + state.string() + ": " + ec.message());
  fs::remove(state / "pid", ec);
  if (!WriteFileAtomic(state / "config", ConfigText(a.config, a.usb)))
    return Fail("cannot write " + (state / "config").string());

  int pipefd[2];
  if (::pipe(pipefd) != 0) return Fail(std::string("pipe: ") + std::strerror(errno));
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) return Fail(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    ::close(pipefd[0]);
    ::setsid();
    int null = ::open("/dev/null", O_RDONLY);
    int log = ::open((state / "daemon.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (null >= 0) ::dup2(null, 0);
    if (log >= 0) {
      ::dup2(log, 1);
      ::dup2(log, 2);
    }
    std::_Exit(Serve(a, state, pipefd[1]));
  }
  ::close(pipefd[1]);
  std::string reply;
  char buf[512];
  ssize_t n;
  while ((n = ::read(pipefd[0], buf, sizeof buf)) > 0) reply.append(buf, static_cast<size_t>(n));
  ::close(pipefd[0]);
  while (!reply.empty() && reply.back() == '\n') reply.pop_back();
  if (reply.rfind("ready ", 0) == 0) {
    std::printf("%s\n", reply.substr(6).c_str());
    return 0;
  }
  if (reply.rfind("error ", 0) == 0) return Fail(reply.substr(6));
  return Fail("the box daemon ended before the box was attached (see " +
              (state / "daemon.log").string() + ")");
}

}  // namespace qir::sim::boxsim
