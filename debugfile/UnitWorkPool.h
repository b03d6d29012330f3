// Threads kept for work cut in pieces (the pieces of one read, a view's
// traces): starting a thread costs about as much as inflating 100 KiB, and
// a jump in the viewer needs a handful of them at once.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qir {

class TWorkPool {
 public:
  explicit TWorkPool(unsigned helpers);
  ~TWorkPool();
  TWorkPool(const TWorkPool&) = delete;
  TWorkPool& operator=(const TWorkPool&) = delete;

  // One pool for the process, with a helper fewer than the threads that
  // reading side by side gains from (the caller is one of them).
  static TWorkPool& Shared();

  // fn(0) ... fn(count - 1), the caller's thread among those that run
  // them; returns when all have run. Runs from several threads take turns;
  // fn must not Run this pool again.
  void Run(size_t count, const std::function<void(size_t)>& fn);

 private:
  void Help();

  std::mutex run_;  // one Run at a time
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  const std::function<void(size_t)>* fn_ = nullptr;
  size_t count_ = 0;
  std::atomic<size_t> next_{0};
  size_t tickets_ = 0, helping_ = 0;
  uint64_t round_ = 0;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace qir
