#include "UnitStation.h"

#include <map>
#include <mutex>
#include <thread>

#include "UnitCDC.h"
#include "UnitMainUpdateBox.h"
#include "UnitUFile.h"
#include "qir/platform/Clock.h"

namespace qir {

namespace {

// A box's channel that fails from the second stop on, as a channel to a
// box that went away does: the procedure then ends with its own text.
class TStoppableChannel : public TCDC {
 public:
  TStoppableChannel(std::unique_ptr<TCDC> channel, const std::atomic<int>& stops)
      : channel_(std::move(channel)), stops_(stops) {}

  bool IsOpen() override { return channel_->IsOpen(); }
  bool Open(const std::string& name, int32_t rate, int32_t timeout) override {
    if (Stopped()) return false;
    return channel_->Open(name, rate, timeout);
  }
  void Close() override { channel_->Close(); }
  int32_t Read(uint8_t* buffer, int32_t count) override {
    return Stopped() ? 0 : channel_->Read(buffer, count);
  }
  int32_t Write(const uint8_t* buffer, int32_t count) override {
    return Stopped() ? 0 : channel_->Write(buffer, count);
  }
  bool Purge() override { return !Stopped() && channel_->Purge(); }
  bool IsCOMPort() const override { return channel_->IsCOMPort(); }
  platform::Error OpenError() const override { return Stopped() ? Gone() : channel_->OpenError(); }
  platform::Error ReadError() const override { return Stopped() ? Gone() : channel_->ReadError(); }

 private:
  bool Stopped() const { return stops_.load() >= 2; }
  static platform::Error Gone() {
    platform::Error e;
    e.kind = platform::ErrorKind::Gone;
    return e;
  }

  std::unique_ptr<TCDC> channel_;
  const std::atomic<int>& stops_;
};

// Where a known box stands in the watch.
enum class TPhase {
  Running,       // its update has not ended
  EndedAway,     // away since its end, its restart not yet seen: its return is the restart
  EndedPresent,  // ended, and listed since: not updated again while it stays
  Gone,          // left after its update ended: its return is a fresh plug
};

struct TKnown {
  size_t box = 0;  // the number of its latest update
  TPhase phase = TPhase::Running;
  uint64_t endMs = 0;  // on the station's clock, when the watch saw the end
  // No wait saw the box back after its update (skipped, failed, not back,
  // no wait): it may still leave and return as it restarts.
  bool restartPending = false;
};

std::string IdentityOf(const std::string& entry) {
  return UpperCase(ParseDeviceEntry(entry).instance);
}

}  // namespace

class TStation::TImpl {
 public:
  TImpl(const TUFile& file, TStationOptions options, const std::atomic<int>& stops)
      : file_(file), options_(std::move(options)), stops_(stops) {
    if (!options_.listDevices)
      options_.listDevices = [] {
        TStrings list;
        TCDC::ListDevices(&list);
        return list;
      };
    if (!options_.makeChannel) options_.makeChannel = CreateChannel;
    makeChannel_ = [this](const DeviceEntry& d) -> std::unique_ptr<TCDC> {
      return std::make_unique<TStoppableChannel>(options_.makeChannel(d), stops_);
    };
    if (options_.awaitRestart)
      awaitRestart_ = [this](const std::string& entry) {
        return options_.awaitRestart(entry, [this] { return stops_.load() >= 2; });
      };
  }

  ~TImpl() { JoinAll(); }

  std::vector<TBoxOutcome> Run() {
    platform::IClock& clock = options_.clock ? *options_.clock : platform::Clock();
    for (uint64_t tick = 1;; ++tick) {
      if (stops_.load() == 0) Watch(options_.listDevices(), clock.NowMs());
      if (options_.onTick) options_.onTick(tick);
      if (stops_.load() > 0 && AllEnded()) break;
      clock.Sleep(options_.pollMs);
    }
    JoinAll();
    return Outcomes();
  }

  std::vector<TBoxOutcome> Outcomes() const {
    std::lock_guard lock(mutex_);
    return outcomes_;
  }

 private:
  // One of the station's boxes, as the per-box procedure sees it.
  class TBox : public IBoxRun {
   public:
    TBox(TImpl& station, size_t box) : station_(station), box_(box) {}
    const TUFile& File() const override { return station_.file_; }
    void Update(const std::function<void(TBoxOutcome&)>& change) override {
      station_.Update(box_, change);
    }
    bool Ask(const std::string&) override { return station_.options_.answer && !SkippedSame(); }
    bool SkippedSame() override {
      std::lock_guard lock(station_.mutex_);
      const TBoxOutcome& o = station_.outcomes_[box_];
      return station_.options_.skipSame && o.state == TBoxState::Asking &&
             o.oldVersion == station_.file_.Version();
    }

   private:
    TImpl& station_;
    size_t box_;
  };

  void Update(size_t box, const std::function<void(TBoxOutcome&)>& change) {
    TBoxOutcome copy;
    {
      std::lock_guard lock(mutex_);
      change(outcomes_[box]);
      copy = outcomes_[box];
    }
    if (!options_.onEvent) return;
    std::lock_guard lock(eventMutex_);
    options_.onEvent(box, copy);
  }

  // Whether the box's update has ended, and then whether the wait after
  // it saw the box back.
  bool EndedBack(size_t box, bool& back) const {
    std::lock_guard lock(mutex_);
    back = outcomes_[box].back;
    return IsEnd(outcomes_[box].state);
  }

  bool Within(const TKnown& known, uint64_t now) const {
    return now - known.endMs <= options_.restartGraceMs;
  }

  bool AllEnded() const {
    std::lock_guard lock(mutex_);
    for (const TBoxOutcome& o : outcomes_)
      if (!IsEnd(o.state)) return false;
    return true;
  }

  // One look at the device list: moves each known box on, and starts the
  // update of each box that appeared.
  void Watch(const TStrings& listed, uint64_t now) {
    std::map<std::string, std::string> present;  // identity -> entry
    for (const std::string& entry : listed) present.emplace(IdentityOf(entry), entry);
    for (auto& [identity, known] : known_) {
      const bool here = present.count(identity) > 0;
      switch (known.phase) {
        case TPhase::Running: {
          bool back = false;
          if (!EndedBack(known.box, back)) break;
          known.restartPending = !back;
          known.phase = here ? TPhase::EndedPresent : TPhase::EndedAway;
          known.endMs = now;
          break;
        }
        case TPhase::EndedAway:
          if (here && Within(known, now)) {
            known.phase = TPhase::EndedPresent;
            known.restartPending = false;
          } else if (!here && !Within(known, now)) {
            known.phase = TPhase::Gone;
          } else if (here) {
            Start(known, present[identity]);
          }
          break;
        case TPhase::EndedPresent:
          if (here) break;
          known.phase =
              known.restartPending && Within(known, now) ? TPhase::EndedAway : TPhase::Gone;
          break;
        case TPhase::Gone:
          if (here) Start(known, present[identity]);
          break;
      }
    }
    for (const auto& [identity, entry] : present)
      if (known_.count(identity) == 0) Start(known_[identity], entry);
  }

  void Start(TKnown& known, const std::string& entry) {
    size_t box = 0;
    {
      std::lock_guard lock(mutex_);
      box = outcomes_.size();
      TBoxOutcome o;
      o.entry = entry;
      outcomes_.push_back(o);
    }
    known.box = box;
    known.phase = TPhase::Running;
    threads_.emplace_back([this, box, entry] {
      TBox run(*this, box);
      RunBoxUpdate(run, entry, makeChannel_, awaitRestart_);
    });
  }

  void JoinAll() {
    for (std::thread& t : threads_)
      if (t.joinable()) t.join();
  }

  const TUFile& file_;
  TStationOptions options_;
  const std::atomic<int>& stops_;
  ChannelFactory makeChannel_;
  std::function<TRestartFound(const std::string&)> awaitRestart_;
  mutable std::mutex mutex_;
  std::mutex eventMutex_;
  std::vector<TBoxOutcome> outcomes_;
  std::map<std::string, TKnown> known_;  // on Run's thread only
  std::vector<std::thread> threads_;     // on Run's thread only
};

TStation::TStation(const TUFile& file, TStationOptions options)
    : impl_(std::make_unique<TImpl>(file, std::move(options), stops_)) {}

TStation::~TStation() {
  stops_.store(2);
  impl_.reset();
}

std::vector<TBoxOutcome> TStation::Run() { return impl_->Run(); }

std::vector<TBoxOutcome> TStation::Outcomes() const { return impl_->Outcomes(); }

}  // namespace qir
