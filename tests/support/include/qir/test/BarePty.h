// A COM port in a test prefix with nobody behind it but the test: a
// pseudo-terminal whose slave plays $QIR_PREFIX/dosdevices/comN. The test
// writes what the "box" sends and reads what the program sent, so it can cut
// the box's answers into batches as it likes, stay silent or flood the line.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace qir::test {

class BarePty {
 public:
  BarePty(const std::string& prefix, int number) : port_("COM" + std::to_string(number)) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
      throw std::runtime_error("no pseudo-terminal");
    const std::filesystem::path dir = std::filesystem::path(prefix) / "dosdevices";
    std::filesystem::create_directories(dir);
    link_ = dir / ("com" + std::to_string(number));
    std::filesystem::create_symlink(::ptsname(master_), link_);
  }
  ~BarePty() {
    std::error_code ec;
    std::filesystem::remove(link_, ec);
    ::close(master_);
  }
  BarePty(const BarePty&) = delete;
  BarePty& operator=(const BarePty&) = delete;

  const std::string& Port() const { return port_; }

  // Everything written, however long the program takes to read it.
  void Send(const std::string& bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
      ssize_t n = ::write(master_, bytes.data() + at, bytes.size() - at);
      if (n > 0) {
        at += static_cast<size_t>(n);
        continue;
      }
      struct pollfd p {
        master_, POLLOUT, 0
      };
      ::poll(&p, 1, 100);
    }
  }
  // Everything the program has sent since the line was made. (The master
  // reads EIO while the program has the port closed: nothing to add then.)
  const std::string& Received() {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(master_, buf, sizeof buf)) > 0)
      received_.append(buf, static_cast<size_t>(n));
    return received_;
  }
  // Waits until the program has sent at least `count` bytes; false when
  // `timeoutMs` passes first. It wakes on the first byte, so a peer can time
  // its answer from the moment the command came.
  bool AwaitReceived(size_t count, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Received().size() < count) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      struct pollfd p {
        master_, POLLIN, 0
      };
      // A closed port hangs the master up at once: look again a little later.
      if (::poll(&p, 1, static_cast<int>(left.count())) > 0 && !(p.revents & POLLIN))
        ::poll(nullptr, 0, 5);
    }
    return true;
  }

 private:
  std::string port_;
  std::filesystem::path link_;
  int master_ = -1;
  std::string received_;
};

}  // namespace qir::test
