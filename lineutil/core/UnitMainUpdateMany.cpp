#include "UnitMainUpdateMany.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "Host.h"
#include "UnitUFile.h"
#include "qir/platform/Clock.h"

namespace qir {

namespace {

const char kAbortByUser[] = "Abort by user!";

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
  template <typename Change>
  void Update(size_t box, Change change) {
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
  bool Ask(size_t box, const std::string& oldVersion) {
    Update(box, [&](TBoxOutcome& o) {
      o.oldVersion = oldVersion;
      o.state = TBoxState::Asking;
    });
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

// One box's procedure host: the question goes to the run, the progress to
// the listener; the result comes back from UpdateDevice itself.
class TBoxHost : public THost {
 public:
  TBoxHost(TRun& run, size_t box) : run_(run), box_(box) {}

  bool AskYesNo(const std::string& text) override {
    std::string old;
    if (!ParseUpdateQuestion(text, run_.File().Version(), old)) old = text;
    asked_ = true;
    return run_.Ask(box_, old);
  }
  void ShowMessage(MsgKind, const std::string&) override {}
  void ShowProgress(int32_t position, int32_t maximum) override {
    position_ = position;
    size_ = maximum;
    const int percent = maximum > 0 ? static_cast<int>(int64_t{position} * 100 / maximum) : 0;
    if (percent == lastPercent_) return;
    lastPercent_ = percent;
    run_.Update(box_, [&](TBoxOutcome& o) {
      o.state = TBoxState::Updating;
      o.position = position;
      o.size = maximum;
    });
  }
  void CloseProgress() override {}
  void ProcessMessages() override {}
  void SetBusyCursor(bool) override {}

  bool Asked() const { return asked_; }
  // The last progress, also between the percents the events show.
  int32_t Position() const { return position_; }
  int32_t Size() const { return size_; }

 private:
  TRun& run_;
  size_t box_;
  bool asked_ = false;
  int lastPercent_ = -1;
  int32_t position_ = 0, size_ = 0;
};

void RunBox(TRun& run, size_t box) {
  auto& clock = platform::Clock();
  const TManyUpdate& options = run.Options();
  const std::string& entry = options.entries[box];
  run.Update(box, [&](TBoxOutcome& o) {
    o.start = std::chrono::system_clock::now();
    o.startMs = clock.NowMs();
  });
  TBoxHost host(run, box);
  std::string result;
  try {
    result = UpdateDevice(host, run.File(), entry, options.makeChannel);
  } catch (const std::exception& e) {
    // Ends this box as a failure with the reason; the others go on.
    result = e.what();
  }
  if (!host.Asked()) run.LeaveBarrier();

  TRestartFound found;
  if (result == "OK" && options.awaitRestart) {
    run.Update(box, [&](TBoxOutcome& o) {
      o.result = result;
      o.state = TBoxState::Restarting;
    });
    found = options.awaitRestart(entry);
  }
  const bool skipped = result == kAbortByUser && run.Skipped(box);
  run.Update(box, [&](TBoxOutcome& o) {
    o.result = result;
    o.position = host.Position();
    o.size = host.Size();
    o.restart = found.text;
    o.back = found.back;
    o.state = result == "OK" ? TBoxState::Updated
              : skipped      ? TBoxState::Skipped
                             : TBoxState::Failed;
    o.end = std::chrono::system_clock::now();
    o.endMs = clock.NowMs();
  });
}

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
    threads.emplace_back([&shared, i] { RunBox(shared, i); });
  shared.AnswerOnce();
  for (std::thread& t : threads) t.join();
  return shared.Outcomes();
}

}  // namespace qir
