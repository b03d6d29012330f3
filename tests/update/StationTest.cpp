// The station against simulated boxes: a device list the test changes, a
// watch on a clock of its own, and boxes that can be held mid-update.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "FirmwareImage.h"
#include "SimChannel.h"
#include "UFileBuilder.h"
#include "UnitStation.h"
#include "UnitUFile.h"
#include "UnitUFileWriter.h"
#include "qir/test/VirtualClock.h"
#include "qir/test/Wait.h"

namespace {

using qir::TBoxState;

const char kNewVersion[] = "QIR-4L 1.21";
constexpr int kWait = 20000;

// Holds a box's procedure in the middle of its records until released.
struct Hold {
  std::mutex mutex;
  std::condition_variable changed;
  int atWrite = 0;  // 0: never
  int writes = 0;
  bool reached = false;
  bool released = false;

  void Write() {
    std::unique_lock lock(mutex);
    if (atWrite == 0 || ++writes != atWrite) return;
    reached = true;
    changed.notify_all();
    changed.wait(lock, [&] { return released; });
  }
  bool Reached() {
    std::lock_guard lock(mutex);
    return reached;
  }
  void Release() {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
};

class HeldChannel : public qir::TCDC {
 public:
  HeldChannel(std::unique_ptr<qir::TCDC> c, Hold& hold) : c_(std::move(c)), hold_(hold) {}
  bool IsOpen() override { return c_->IsOpen(); }
  bool Open(const std::string& n, int32_t r, int32_t t) override { return c_->Open(n, r, t); }
  void Close() override { c_->Close(); }
  int32_t Read(uint8_t* b, int32_t n) override { return c_->Read(b, n); }
  int32_t Write(const uint8_t* b, int32_t n) override {
    hold_.Write();
    return c_->Write(b, n);
  }
  bool Purge() override { return c_->Purge(); }
  bool IsCOMPort() const override { return c_->IsCOMPort(); }

 private:
  std::unique_ptr<qir::TCDC> c_;
  Hold& hold_;
};

struct SimBox {
  std::unique_ptr<qir::sim::BoxModel> model;
  qir::ChannelFactory factory;
  std::string entry;
  Hold hold;
};

class Station : public testing::Test {
 protected:
  Station() {
    EXPECT_TRUE(file_.LoadFromBytes(
        qir::MakeUpdateFile(kNewVersion, qir::sim::MakeFirmwareImage(kNewVersion, 24000), 240)));
    // The watch's time moves one poll a tick; a short real pause keeps
    // the loop from spinning while the boxes work.
    watchClock_.OnAdvance(
        [](uint64_t) { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
    options_.clock = &watchClock_;
    options_.listDevices = [this] {
      std::lock_guard lock(mutex_);
      return qir::TStrings(listed_.begin(), listed_.end());
    };
    options_.onTick = [this](uint64_t tick) {
      std::lock_guard lock(mutex_);
      ticks_ = tick;
    };
    options_.onEvent = [this](size_t box, const qir::TBoxOutcome& o) {
      std::lock_guard lock(mutex_);
      if (box >= events_.size()) events_.resize(box + 1);
      events_[box].push_back(o.state);
    };
    options_.makeChannel = [this](const qir::DeviceEntry& d) -> std::unique_ptr<qir::TCDC> {
      for (auto& [id, box] : boxes_)
        if (qir::ParseDeviceEntry(box.entry).name == d.name)
          return std::make_unique<HeldChannel>(box.factory(d), box.hold);
      return nullptr;
    };
    // The restart as a box does it: away from the list for two ticks of
    // the watch and its time off the bus, then back.
    options_.awaitRestart = [this](const std::string& entry, const std::function<bool()>&) {
      Detach(entry);
      AwaitTicks(2);
      clock_.Advance(qir::sim::BoxConfig{}.dropMs + 100);
      Attach(entry);
      AwaitTicks(2);
      return qir::TRestartFound{"back", true};
    };
  }

  ~Station() override {
    if (runner_.joinable()) {
      station_->Stop();
      station_->Stop();
      for (auto& [id, box] : boxes_) box.hold.Release();
      runner_.join();
    }
  }

  SimBox& AddBox(const std::string& id, bool serial, const std::string& version = "QIR-4L 1.20") {
    qir::sim::BoxConfig config;
    config.instanceId = id;
    config.port = "COM" + std::to_string(10 + boxes_.size());
    config.version = version;
    SimBox& box = boxes_[id];
    box.model = std::make_unique<qir::sim::BoxModel>(config);
    box.factory = qir::sim::SimChannelFactory(*box.model);
    box.entry = serial ? id + " [" + config.port + "]" : id;
    return box;
  }

  void Attach(const std::string& entry) {
    std::lock_guard lock(mutex_);
    listed_.insert(entry);
  }
  void Detach(const std::string& entry) {
    std::lock_guard lock(mutex_);
    listed_.erase(entry);
  }

  uint64_t Ticks() {
    std::lock_guard lock(mutex_);
    return ticks_;
  }
  // Until the watch has listed the devices n more times after now: a list
  // changed before the call has then been seen.
  void AwaitTicks(uint64_t n) {
    const uint64_t target = Ticks() + n + 1;
    ASSERT_TRUE(qir::test::WaitFor([&] { return Ticks() >= target; }, kWait));
  }

  void Start() {
    station_ = std::make_unique<qir::TStation>(file_, options_);
    runner_ = std::thread([this] { outcomes_ = station_->Run(); });
  }
  std::vector<qir::TBoxOutcome> Finish() {
    runner_.join();
    return outcomes_;
  }

  // Updates started so far.
  size_t Started() { return station_->Outcomes().size(); }
  TBoxState StateOf(size_t box) {
    const auto outcomes = station_->Outcomes();
    return box < outcomes.size() ? outcomes[box].state : TBoxState::Entering;
  }
  void AwaitEnd(size_t box) {
    ASSERT_TRUE(qir::test::WaitFor([&] { return box < Started() && IsEnd(StateOf(box)); }, kWait))
        << "box " << box;
  }

  qir::test::VirtualClock clock_;
  qir::test::ScopedClock scoped_{clock_};
  qir::test::VirtualClock watchClock_;
  qir::TUFile file_;
  qir::TStationOptions options_;
  std::map<std::string, SimBox> boxes_;
  std::mutex mutex_;
  std::set<std::string> listed_;
  uint64_t ticks_ = 0;
  std::vector<std::vector<TBoxState>> events_;
  std::unique_ptr<qir::TStation> station_;
  std::thread runner_;
  std::vector<qir::TBoxOutcome> outcomes_;
};

// Boxes come and go while one is held in its update: each new box is
// updated once; its own restart is not a new box; a box plugged in afresh
// after its update is updated again; one that stays is left alone.
TEST_F(Station, BoxesAttachedDetachedAndReattachedWhileAnotherUpdates) {
  SimBox& a = AddBox("A", true);
  SimBox& b = AddBox("B", false);
  SimBox& c = AddBox("C", true);
  a.hold.atWrite = 20;
  Start();
  Attach(a.entry);
  ASSERT_TRUE(qir::test::WaitFor([&] { return a.hold.Reached(); }, kWait));

  Attach(b.entry);
  AwaitEnd(1);
  EXPECT_EQ(StateOf(1), TBoxState::Updated);
  AwaitTicks(3);
  EXPECT_EQ(Started(), 2u) << "B's restart is not a new box";

  Attach(c.entry);
  AwaitEnd(2);
  AwaitTicks(2);
  Detach(c.entry);
  AwaitTicks(2);
  EXPECT_EQ(Started(), 3u);
  Attach(c.entry);
  AwaitEnd(3);
  AwaitTicks(3);
  EXPECT_EQ(Started(), 4u) << "C plugged in afresh: updated once more, then left alone";
  EXPECT_EQ(StateOf(0), TBoxState::Updating) << "A is still held";

  a.hold.Release();
  AwaitEnd(0);
  station_->Stop();
  const auto outcomes = Finish();
  ASSERT_EQ(outcomes.size(), 4u);
  const std::vector<std::string> entries{a.entry, b.entry, c.entry, c.entry};
  for (size_t i = 0; i < outcomes.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(outcomes[i].entry, entries[i]);
    EXPECT_EQ(outcomes[i].state, TBoxState::Updated);
    EXPECT_EQ(outcomes[i].result, "OK");
    EXPECT_TRUE(outcomes[i].back);
  }
  for (const char* id : {"A", "B", "C"}) EXPECT_EQ(boxes_[id].model->Version(), kNewVersion);
  std::lock_guard lock(mutex_);
  ASSERT_EQ(events_.size(), 4u);
  for (const auto& states : events_) {
    EXPECT_EQ(states.front(), TBoxState::Entering);
    EXPECT_EQ(std::count(states.begin(), states.end(), TBoxState::Restarting), 1);
    EXPECT_EQ(states.back(), TBoxState::Updated);
  }
}

// A box whose update ended while it was away: back within the grace, it is
// the restart; back later, it was plugged in afresh.
TEST_F(Station, ReturnAfterTheEndIsTheRestartOnlyWithinTheGrace) {
  // The grace is far more ticks than the test lets pass while QUICK is
  // away, however it is scheduled, and SLOW stays away for more.
  options_.pollMs = 1000;
  options_.restartGraceMs = 500 * 1000;
  // No wait after the update: the box is still away when it ends.
  options_.awaitRestart = nullptr;
  SimBox& quick = AddBox("QUICK", true);
  SimBox& slow = AddBox("SLOW", false);
  quick.hold.atWrite = slow.hold.atWrite = 20;
  Start();
  Attach(quick.entry);
  Attach(slow.entry);
  ASSERT_TRUE(qir::test::WaitFor([&] { return quick.hold.Reached() && slow.hold.Reached(); }));
  // Away before the end, as a box that restarts.
  Detach(quick.entry);
  Detach(slow.entry);
  AwaitTicks(1);
  quick.hold.Release();
  slow.hold.Release();
  AwaitEnd(0);
  AwaitEnd(1);
  AwaitTicks(2);
  Attach(quick.entry);
  AwaitTicks(501);
  EXPECT_EQ(Started(), 2u) << "QUICK came back within the grace";
  Attach(slow.entry);
  AwaitTicks(2);
  EXPECT_EQ(Started(), 3u) << "SLOW came back after it";
  AwaitEnd(2);
  station_->Stop();
  const auto outcomes = Finish();
  ASSERT_EQ(outcomes.size(), 3u);
  EXPECT_EQ(outcomes[2].entry, slow.entry);
}

// A box that was skipped restarts too, after its end, while it was still
// listed then: its return within the grace is not a fresh plug. Once a
// wait has seen a box back, its next return is one.
TEST_F(Station, ASkippedBoxThatRestartsAfterItsEndIsNotUpdatedAgain) {
  options_.skipSame = true;
  // Far more ticks than the test lets pass, however it is scheduled.
  options_.restartGraceMs = 1000 * 1000;
  SimBox& same = AddBox("SAME", true, kNewVersion);
  SimBox& done = AddBox("DONE", false);
  Start();
  Attach(same.entry);
  Attach(done.entry);
  AwaitEnd(0);
  AwaitEnd(1);
  AwaitTicks(2);
  for (const SimBox* box : {&same, &done}) Detach(box->entry);
  AwaitTicks(2);
  for (const SimBox* box : {&same, &done}) Attach(box->entry);
  AwaitTicks(3);
  const auto outcomes = station_->Outcomes();
  ASSERT_EQ(outcomes.size(), 3u);
  const auto of = [&](const SimBox& box) {
    std::vector<TBoxState> states;
    for (const auto& o : outcomes)
      if (o.entry == box.entry) states.push_back(o.state);
    return states;
  };
  EXPECT_EQ(of(same), std::vector<TBoxState>{TBoxState::Skipped});
  EXPECT_EQ(of(done), (std::vector<TBoxState>{TBoxState::Updated, TBoxState::Skipped}));
  station_->Stop();
  Finish();
}

// First stop: no new box starts, the running one ends as it would.
TEST_F(Station, FirstStopLetsTheRunningUpdateEndAndStartsNoNewOne) {
  SimBox& a = AddBox("A", true);
  SimBox& late = AddBox("LATE", false);
  SimBox& same = AddBox("SAME", false, kNewVersion);
  options_.skipSame = true;
  a.hold.atWrite = 20;
  Start();
  Attach(a.entry);
  Attach(same.entry);
  ASSERT_TRUE(qir::test::WaitFor([&] { return a.hold.Reached(); }, kWait));
  AwaitEnd(1);
  EXPECT_EQ(StateOf(1), TBoxState::Skipped);
  station_->Stop();
  Attach(late.entry);
  AwaitTicks(3);
  EXPECT_EQ(Started(), 2u);
  EXPECT_EQ(StateOf(0), TBoxState::Updating);
  a.hold.Release();
  const auto outcomes = Finish();
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_EQ(outcomes[0].state, TBoxState::Updated);
  EXPECT_EQ(outcomes[1].state, TBoxState::Skipped);
  EXPECT_EQ(outcomes[1].result, "Abort by user!");
  EXPECT_EQ(a.model->Version(), kNewVersion);
  EXPECT_EQ(late.model->Version(), "QIR-4L 1.20");
}

// Second stop: the running update ends as the procedure ends when its box
// stops answering, with the procedure's text; the wait after a restart is
// told to end.
TEST_F(Station, SecondStopEndsTheRunningUpdatesAsAFailure) {
  SimBox& held = AddBox("HELD", true);
  SimBox& waiting = AddBox("WAITING", false);
  held.hold.atWrite = 20;
  bool waitStopped = false;
  options_.awaitRestart = [&](const std::string&, const std::function<bool()>& stopped) {
    EXPECT_TRUE(qir::test::WaitFor(stopped, kWait));
    waitStopped = true;
    return qir::TRestartFound{"not back", false};
  };
  Start();
  Attach(held.entry);
  Attach(waiting.entry);
  ASSERT_TRUE(qir::test::WaitFor([&] { return held.hold.Reached(); }, kWait));
  ASSERT_TRUE(qir::test::WaitFor(
      [&] { return Started() == 2 && StateOf(1) == TBoxState::Restarting; }, kWait));
  station_->Stop();
  AwaitTicks(2);
  EXPECT_EQ(StateOf(0), TBoxState::Updating);
  station_->Stop();
  held.hold.Release();
  const auto outcomes = Finish();
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_EQ(outcomes[0].entry, held.entry);
  EXPECT_EQ(outcomes[0].state, TBoxState::Failed);
  EXPECT_EQ(outcomes[0].result, "Error Updating Device!");
  EXPECT_EQ(held.model->Version(), "QIR-4L 1.20");
  EXPECT_EQ(outcomes[1].state, TBoxState::Updated);
  EXPECT_EQ(outcomes[1].restart, "not back");
  EXPECT_TRUE(waitStopped);
}

}  // namespace
