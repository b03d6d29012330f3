// A program run through the shell that a test talks to while it runs: what
// it prints is gathered as it comes, so a test waits for a text instead of
// sleeping, types lines, and signals it as a terminal would (Linux only).
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace qir::test {

class Child {
 public:
  // Starts `command` with /bin/sh in a process group of its own, its
  // standard output and error gathered together.
  explicit Child(const std::string& command);
  // Ends the group if it still runs.
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool Started() const { return pid_ > 0; }
  // Types `text` on the program's standard input.
  void Write(std::string_view text);
  // True once the output holds `text` after `from`; false after `ms`.
  bool WaitForOutput(std::string_view text, size_t from = 0, int ms = 10000);
  std::string Output() const;
  // Sends `signal` to the whole group, as Ctrl+C on a terminal does.
  void Signal(int signal);
  // The exit status; -1 when it ended by a signal.
  int Wait();

 private:
  void Gather(int fd);

  pid_t pid_ = -1;
  int input_ = -1;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::condition_variable grew_;
  std::string out_;
  bool ended_ = false;
  int status_ = -1;
  bool waited_ = false;
};

}  // namespace qir::test
