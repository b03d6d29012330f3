// Walks of /proc/*/fd, one per open or one per batch of opens.
#include "linux/ProcScan.h"

#include <dirent.h>
#include <sys/statfs.h>

#include <algorithm>
#include <mutex>
#include <string>

namespace qir::platform::procscan {

namespace {

std::vector<OpenNode> Walk() {
  std::vector<OpenNode> found;
  DIR* proc = ::opendir("/proc");
  if (!proc) return found;
  while (const dirent* e = ::readdir(proc)) {
    if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
    const std::string fdDir = std::string("/proc/") + e->d_name + "/fd";
    DIR* fds = ::opendir(fdDir.c_str());
    if (!fds) continue;
    const auto pid = static_cast<pid_t>(std::stol(e->d_name));
    while (const dirent* f = ::readdir(fds)) {
      if (f->d_name[0] == '.') continue;
      // Follows the descriptor to the node it has open, in whatever mount
      // namespace the process lives.
      struct stat st {};
      if (::fstatat(::dirfd(fds), f->d_name, &st, 0) == 0 && S_ISCHR(st.st_mode))
        found.push_back({st.st_rdev, st.st_dev, st.st_ino, pid});
    }
    ::closedir(fds);
  }
  ::closedir(proc);
  return found;
}

std::mutex g_lock;
int g_batches = 0;
std::shared_ptr<const std::vector<OpenNode>> g_batchLook;

}  // namespace

std::shared_ptr<const std::vector<OpenNode>> OpenCharNodes() {
  std::unique_lock<std::mutex> lock(g_lock);
  if (g_batches == 0) {
    lock.unlock();
    return std::make_shared<const std::vector<OpenNode>>(Walk());
  }
  // The batch's first caller walks; the others wait for its look.
  if (!g_batchLook) g_batchLook = std::make_shared<const std::vector<OpenNode>>(Walk());
  return g_batchLook;
}

void BeginBatch() {
  std::lock_guard<std::mutex> lock(g_lock);
  ++g_batches;
}

void EndBatch() {
  std::lock_guard<std::mutex> lock(g_lock);
  if (g_batches > 0 && --g_batches == 0) g_batchLook.reset();
}

bool StatNode(const std::string& path, PortNode& node) {
  if (::stat(path.c_str(), &node.st) != 0) return false;
  constexpr decltype(statfs::f_type) kDevptsMagic = 0x1cd1;
  struct statfs fs {};
  node.pseudoTerminal = ::statfs(path.c_str(), &fs) == 0 && fs.f_type == kDevptsMagic;
  return true;
}

pid_t HolderOf(const PortNode& node) {
  if (!S_ISCHR(node.st.st_mode)) return 0;
  const auto open = OpenCharNodes();
  const auto it =
      std::find_if(open->begin(), open->end(), [&](const OpenNode& n) { return node.SameAs(n); });
  return it == open->end() ? 0 : it->pid;
}

}  // namespace qir::platform::procscan
