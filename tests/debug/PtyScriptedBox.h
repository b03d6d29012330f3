// The scripted box of ScriptedDebugBox.h behind a bare pseudo-terminal,
// for the serial port's own code and for qirtool: it answers the debug
// handshake (four lines, not interleaved, whatever the access value), then
// each data request with the next reply, written as it comes.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "qir/test/BarePty.h"

namespace qir::test {

class PtyScriptedBox {
 public:
  PtyScriptedBox(const std::string& prefix, int port, std::vector<std::vector<uint8_t>> replies)
      : line_(prefix, port), replies_(std::move(replies)), worker_([this] { Serve(); }) {}
  ~PtyScriptedBox() {
    stop_ = true;
    worker_.join();
  }
  std::string Entry() const { return "A1B2C3 [" + line_.Port() + "]"; }
  // Every reply went out and a request came after the last.
  bool AllServed() const { return served_; }

 private:
  void Serve() {
    size_t at = 0, next = 0;
    while (!stop_) {
      line_.AwaitReceived(at + 1, 10);
      const std::string& got = line_.Received();
      while (got.size() - at >= 6 && got.compare(at, 2, "\x34\x12") == 0) {
        line_.Send(std::string("\x21\x43\x5B\x0D\x49\x51\x04\x00\x00\x01\x00", 11));
        at += 6;
      }
      while (got.size() - at >= 7 && got.compare(at, 2, "\x78\x56") == 0) {
        if (next < replies_.size()) {
          line_.Send(std::string(replies_[next].begin(), replies_[next].end()));
          ++next;
        } else {
          served_ = true;
        }
        at += 7;
      }
    }
  }
  BarePty line_;
  const std::vector<std::vector<uint8_t>> replies_;
  std::atomic<bool> stop_{false}, served_{false};
  std::thread worker_;
};

}  // namespace qir::test
