#include "UnitMainUpdateMany.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "UnitMainUpdateBox.h"
#include "UnitUFile.h"

namespace qir {

namespace {

// What the boxes' threads share: the outcomes, and the question's barrier.
class TRun {
 public:
  TRun(const TUFile& file, const TManyUpdate& run)
      : file_(file), run_(run), outcomes_(run.entries.size()), pending_(run.entries.size()) {
    for (size_t i = 0; i < outcomes_.size(); ++i) outcomes_[i].entry = run.entries[i];
  }

  const TUFile& File() const { return file_; }
  const TManyUpdate& Options() const { return run_; }

  // Changes a box's outcome and tells the listener.
  void Update(size_t box, const std::function<void(TBoxOutcome&)>& change) {
    TBoxOutcome copy;
    {
      std::lock_guard lock(mutex_);
      change(outcomes_[box]);
      copy = outcomes_[box];
    }
    if (!run_.onEvent) return;
    std::lock_guard lock(eventMutex_);
    run_.onEvent(box, copy);
  }

  // The box is at its question: waits for the run's answer.
  bool Ask(size_t box) {
    std::unique_lock lock(mutex_);
    --pending_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return answered_; });
    return answer_ && !SameVersion(outcomes_[box]);
  }

  // The box ended before its question.
  void LeaveBarrier() {
    std::lock_guard lock(mutex_);
    --pending_;
    changed_.notify_all();
  }

  // On the caller's thread, once every box is at its question or ended.
  void AnswerOnce() {
    std::vector<TAskedBox> asked;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return pending_ == 0; });
      for (const TBoxOutcome& o : outcomes_)
        if (o.state == TBoxState::Asking) asked.push_back({o.entry, o.oldVersion, SameVersion(o)});
    }
    bool any = false;
    for (const TAskedBox& b : asked) any = any || !b.sameVersion;
    const bool answer = any && run_.ask && run_.ask(asked, file_.Version());
    std::lock_guard lock(mutex_);
    answer_ = answer;
    answered_ = true;
    changed_.notify_all();
  }

  bool Skipped(size_t box) {
    std::lock_guard lock(mutex_);
    return SameVersion(outcomes_[box]);
  }

  std::vector<TBoxOutcome> Outcomes() {
    std::lock_guard lock(mutex_);
    return outcomes_;
  }

 private:
  bool SameVersion(const TBoxOutcome& o) const {
    return run_.skipSame && o.state == TBoxState::Asking && o.oldVersion == file_.Version();
  }

  const TUFile& file_;
  const TManyUpdate& run_;
  std::mutex mutex_;
  std::mutex eventMutex_;
  std::condition_variable changed_;
  std::vector<TBoxOutcome> outcomes_;
  size_t pending_;
  bool answered_ = false;
  bool answer_ = false;
};

// One of the run's boxes, as the per-box procedure sees it.
class TManyBox : public IBoxRun {
 public:
  TManyBox(TRun& run, size_t box) : run_(run), box_(box) {}
  const TUFile& File() const override { return run_.File(); }
  void Update(const std::function<void(TBoxOutcome&)>& change) override {
    run_.Update(box_, change);
  }
  bool Ask(const std::string&) override { return run_.Ask(box_); }
  void EndedBeforeQuestion() override { run_.LeaveBarrier(); }
  bool SkippedSame() override { return run_.Skipped(box_); }

 private:
  TRun& run_;
  size_t box_;
};

}  // namespace

const char* BoxStateName(TBoxState state) {
  switch (state) {
    case TBoxState::Entering: return "entering update mode";
    case TBoxState::Asking: return "asking";
    case TBoxState::Updating: return "updating";
    case TBoxState::Restarting: return "restarting";
    case TBoxState::Updated: return "updated";
    case TBoxState::Skipped: return "skipped";
    case TBoxState::Failed: return "failed";
  }
  return "";
}

bool IsEnd(TBoxState state) {
  return state == TBoxState::Updated || state == TBoxState::Skipped || state == TBoxState::Failed;
}

std::vector<TBoxOutcome> RunUpdateMany(const TUFile& file, const TManyUpdate& run) {
  TRun shared(file, run);
  std::vector<std::thread> threads;
  threads.reserve(run.entries.size());
  for (size_t i = 0; i < run.entries.size(); ++i)
    threads.emplace_back([&shared, &run, i] {
      TManyBox box(shared, i);
      RunBoxUpdate(box, run.entries[i], run.makeChannel, run.awaitRestart);
    });
  shared.AnswerOnce();
  for (std::thread& t : threads) t.join();
  return shared.Outcomes();
}

}  // namespace qir
