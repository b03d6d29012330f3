#include "qir/platform/Paths.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

namespace qir::platform {

std::string ExecutableDir() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string path(buf, static_cast<size_t>(n));
  auto slash = path.rfind('/');
  return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

std::string QirPrefix() {
  const char* p = std::getenv("QIR_PREFIX");
  if (p && *p) return p;
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : ".") + "/.local/share/qir";
}

}  // namespace qir::platform
