#include "UnitWorkPool.h"

#include <algorithm>

namespace qir {

namespace {
// Past this many, reading side by side gains nothing: the pieces then
// wait for the disk and the memory, not for inflating.
constexpr unsigned kMostThreads = 8;
}  // namespace

TWorkPool::TWorkPool(unsigned helpers) {
  for (unsigned i = 0; i < helpers; ++i) threads_.emplace_back([this] { Help(); });
}

TWorkPool::~TWorkPool() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
}

TWorkPool& TWorkPool::Shared() {
  // Never destroyed: at exit Windows ends the threads before the statics
  // go, and joining them then may never return.
  static TWorkPool* const pool =
      new TWorkPool(std::clamp(std::thread::hardware_concurrency(), 2u, kMostThreads) - 1);
  return *pool;
}

void TWorkPool::Run(size_t count, const std::function<void(size_t)>& fn) {
  if (count == 0) return;
  if (count == 1 || threads_.empty()) {
    for (size_t k = 0; k < count; ++k) fn(k);
    return;
  }
  std::lock_guard one(run_);
  {
    std::lock_guard lock(mutex_);
    fn_ = &fn;
    count_ = count;
    next_ = 0;
    tickets_ = std::min(count - 1, threads_.size());
    ++round_;
  }
  wake_.notify_all();
  for (size_t k; (k = next_++) < count;) fn(k);
  std::unique_lock lock(mutex_);
  tickets_ = 0;  // all is taken: a helper not awake yet is not waited for
  done_.wait(lock, [this] { return helping_ == 0; });
}

void TWorkPool::Help() {
  uint64_t seen = 0;
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stop_ || (round_ != seen && tickets_ > 0); });
    if (stop_) return;
    seen = round_;
    --tickets_;
    ++helping_;
    const std::function<void(size_t)>& fn = *fn_;
    const size_t count = count_;
    lock.unlock();
    for (size_t k; (k = next_++) < count;) fn(k);
    lock.lock();
    if (--helping_ == 0) done_.notify_all();
  }
}

}  // namespace qir
