// Seeing whether code opened a file or folder, without a hook in that code:
// the kernel reports each open of a watched path (Linux only).
#pragma once

#include <sys/inotify.h>
#include <unistd.h>

#include <string>

namespace qir::test {

class OpenWatch {
 public:
  explicit OpenWatch(const std::string& path)
      : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
        watching_(fd_ >= 0 && ::inotify_add_watch(fd_, path.c_str(), IN_OPEN) >= 0) {}
  ~OpenWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  OpenWatch(const OpenWatch&) = delete;
  OpenWatch& operator=(const OpenWatch&) = delete;

  bool Watching() const { return watching_; }
  // Whether the path was opened since the last call (the kernel queues the
  // event before open returns, so no wait is needed).
  bool Opened() {
    alignas(inotify_event) char events[4096];
    bool any = false;
    while (::read(fd_, events, sizeof events) > 0) any = true;
    return any;
  }

 private:
  int fd_;
  bool watching_;
};

}  // namespace qir::test
