// Waiting in real time for something another process or thread does.
#pragma once

#include <chrono>
#include <thread>

namespace qir::test {

// Polls `ready` every 2 ms until it holds (true) or `ms` pass (false).
template <class F>
bool WaitFor(F ready, int ms = 5000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace qir::test
