#include "qir/test/Child.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace qir::test {

Child::Child(const std::string& command) {
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return;
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return;
  }
  pid_ = ::fork();
  if (pid_ == 0) {
    ::setpgid(0, 0);
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Set here too, so a signal sent right away reaches the group.
  if (pid_ > 0) ::setpgid(pid_, pid_);
  ::close(in[0]);
  ::close(out[1]);
  if (pid_ < 0) {
    ::close(in[1]);
    ::close(out[0]);
    return;
  }
  input_ = in[1];
  reader_ = std::thread([this, fd = out[0]] { Gather(fd); });
}

Child::~Child() {
  if (input_ >= 0) ::close(input_);
  // What the group started in the background would keep the output open.
  if (pid_ > 0) ::kill(-pid_, SIGKILL);
  Wait();
  if (reader_.joinable()) reader_.join();
}

void Child::Gather(int fd) {
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    std::lock_guard lock(mutex_);
    if (n <= 0) {
      ended_ = true;
      grew_.notify_all();
      break;
    }
    out_.append(buf, static_cast<size_t>(n));
    grew_.notify_all();
  }
  ::close(fd);
}

void Child::Write(std::string_view text) {
  while (input_ >= 0 && !text.empty()) {
    const ssize_t n = ::write(input_, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

bool Child::WaitForOutput(std::string_view text, size_t from, int ms) {
  std::unique_lock lock(mutex_);
  const auto found = [&] {
    return out_.size() >= from && out_.find(text, from) != std::string::npos;
  };
  grew_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return found() || ended_; });
  return found();
}

std::string Child::Output() const {
  std::lock_guard lock(mutex_);
  return out_;
}

void Child::Signal(int signal) {
  if (pid_ > 0 && !waited_) ::kill(-pid_, signal);
}

int Child::Wait() {
  if (pid_ <= 0) return -1;
  if (!waited_) {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    waited_ = true;
  }
  return status_;
}

}  // namespace qir::test
