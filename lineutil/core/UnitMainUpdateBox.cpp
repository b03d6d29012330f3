#include "UnitMainUpdateBox.h"

#include <chrono>
#include <exception>

#include "Host.h"
#include "UnitUFile.h"
#include "qir/platform/Clock.h"

namespace qir {

namespace {

// One box's procedure host: the question goes to the run, the progress to
// the box's outcome; the result comes back from UpdateDevice itself.
class TBoxHost : public THost {
 public:
  explicit TBoxHost(IBoxRun& run) : run_(run) {}

  bool AskYesNo(const std::string& text) override {
    std::string old;
    if (!ParseUpdateQuestion(text, run_.File().Version(), old)) old = text;
    asked_ = true;
    run_.Update([&](TBoxOutcome& o) {
      o.oldVersion = old;
      o.state = TBoxState::Asking;
    });
    return run_.Ask(old);
  }
  void ShowMessage(MsgKind, const std::string&) override {}
  void ShowProgress(int32_t position, int32_t maximum) override {
    position_ = position;
    size_ = maximum;
    const int percent = maximum > 0 ? static_cast<int>(int64_t{position} * 100 / maximum) : 0;
    if (percent == lastPercent_) return;
    lastPercent_ = percent;
    run_.Update([&](TBoxOutcome& o) {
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
  IBoxRun& run_;
  bool asked_ = false;
  int lastPercent_ = -1;
  int32_t position_ = 0, size_ = 0;
};

const char kAbortByUser[] = "Abort by user!";

}  // namespace

void RunBoxUpdate(IBoxRun& run, const std::string& entry, const ChannelFactory& makeChannel,
                  const std::function<TRestartFound(const std::string& entry)>& awaitRestart) {
  auto& clock = platform::Clock();
  run.Update([&](TBoxOutcome& o) {
    o.start = std::chrono::system_clock::now();
    o.startMs = clock.NowMs();
  });
  TBoxHost host(run);
  std::string result;
  try {
    result = UpdateDevice(host, run.File(), entry, makeChannel);
  } catch (const std::exception& e) {
    // Ends this box as a failure with the reason; the others go on.
    result = e.what();
  }
  if (!host.Asked()) run.EndedBeforeQuestion();

  TRestartFound found;
  if (result == "OK" && awaitRestart) {
    run.Update([&](TBoxOutcome& o) {
      o.result = result;
      o.state = TBoxState::Restarting;
    });
    found = awaitRestart(entry);
  }
  const bool skipped = result == kAbortByUser && run.SkippedSame();
  run.Update([&](TBoxOutcome& o) {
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

}  // namespace qir
