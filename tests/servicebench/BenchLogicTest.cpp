// The service bench's logic on in-process simulated boxes, in virtual time:
// what Start updates, the question, skipped and failed boxes, the report,
// and the table's rows as boxes come and go.
#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "FirmwareImage.h"
#include "SimChannel.h"
#include "UnitBenchLogic.h"
#include "UnitUFileWriter.h"
#include "qir/test/TempDir.h"
#include "qir/test/VirtualClock.h"
#include "qir/test/Wait.h"

namespace {

using qir::TBoxState;
using qir::bench::TBench;
using qir::bench::TBenchRow;
using qir::sim::BoxFault;

// Goes into the update file, while AddBox gives boxes 1.20 unless told otherwise, so a box's
// Version() alone tells whether it was updated. The expected questions and report rows spell both
// versions out, so a change here has to be made there too.
const char kNewVersion[] = "QIR-4L 1.21";

// The window's part: posted tasks wait until the test runs them, as they
// wait for the window's event loop.
class FakeView : public qir::bench::TBenchView {
 public:
  // Only queues: the task runs later on the thread that calls RunPosted. The lock lets other
  // threads post while the test drains the queue.
  void Post(std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  // The three change notices are ignored because the tests read the bench's rows, state and
  // summary directly.
  void RowsChanged() override {}
  void RowChanged(size_t) override {}
  void RunChanged() override {}
  // Answers at once with the preset value and keeps the text, so a test can check both the wording
  // and how often it was asked. The two lists have no lock, so this call and ShowMessage belong on
  // the test's own thread, either straight from a bench call or from a task in RunPosted.
  bool AskYesNo(const std::string& text) override {
    questions.push_back(text);
    return answer;
  }
  void ShowMessage(qir::MsgKind, const std::string& text) override { messages.push_back(text); }

  // Runs the posted tasks until `done` holds; false after 20 s.
  template <class F>
  bool RunUntil(F done) {
    return qir::test::WaitFor(
        [&] {
          // Tasks run before the condition is checked, so `done` sees what they changed in the
          // same poll.
          RunPosted();
          return done();
        },
        20000);
  }
  void RunPosted() {
    for (;;) {
      std::function<void()> task;
      {
        // The lock covers only taking a task out. A task that posts another would otherwise lock
        // the same mutex twice on one thread. Since the loop ends only on an empty queue, tasks
        // posted by tasks run in the same call.
        std::lock_guard lock(mutex_);
        if (tasks_.empty()) return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }
  // Looks without running anything, for the test that needs the question to stay in the queue.
  bool AnyPosted() {
    std::lock_guard lock(mutex_);
    return !tasks_.empty();
  }

  // Set before Start: a station asks inside that call, so a later change would miss its question.
  bool answer = true;
  std::vector<std::string> questions, messages;

 private:
  // Guards tasks_ alone.
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
};

// Boxes are models in memory that AddBox creates and lists. System() gives the bench the list and
// a way from a listed entry to its model, and the tests then compare the bench's rows with what
// each model received. A bench is a local of its test, so it goes before the models and clocks it
// uses.
class BenchLogic : public testing::Test {
 protected:
  BenchLogic() {
    const std::vector<uint8_t> bytes =
        qir::MakeUpdateFile(kNewVersion, qir::sim::MakeFirmwareImage(kNewVersion, 6000), 240);
    filePath_ = dir_.Write("new.qiru", bytes);
  }

  // A box on its own port (serial) or instance id (USB); listed at once.
  std::string AddBox(const std::string& id, bool serial, BoxFault fault = {},
                     const std::string& version = "QIR-4L 1.20") {
    qir::sim::BoxConfig config;
    config.instanceId = id;
    // Numbered by the boxes added so far, before this one is inserted below, and USB boxes use up
    // a number too. With S1, S2 and a USB box, S1 gets COM10, S2 gets COM11, and a fourth box
    // would get COM13. Ids must differ, since a repeated one replaces the earlier model.
    config.port = "COM" + std::to_string(10 + models_.size());
    config.version = version;
    config.fault = fault;
    auto& model = models_[id];
    model = std::make_unique<qir::sim::BoxModel>(config);
    const std::string entry = serial ? id + " [" + config.port + "]" : id;
    // The key has to match the device name that makeChannel gets: the port for a serial box, the
    // id for a USB one.
    names_[serial ? config.port : id] = id;
    std::lock_guard lock(listMutex_);
    // Listed last, so that a station polling from its own thread finds the new entry's model and
    // name already in the maps.
    listed_.push_back(entry);
    return entry;
  }

  // The hooks capture the fixture, so the result must not be used after it is gone.
  qir::bench::TBenchSystem System() {
    qir::bench::TBenchSystem s;
    s.list = [this] {
      std::lock_guard lock(listMutex_);
      // The copy is made while the lock is still held, so the caller can walk it without one.
      return listed_;
    };
    s.stationClock = &watchClock_;
    // Goes from name to id to model, for example from COM10 to S1 to its BoxModel. A name that no
    // box was added under gives no channel.
    s.makeChannel = [this](const qir::DeviceEntry& d) -> std::unique_ptr<qir::TCDC> {
      const auto id = names_.find(d.name);
      if (id == names_.end()) return nullptr;
      return qir::sim::SimChannelFactory(*models_.at(id->second))(d);
    };
    return s;
  }

  const TBenchRow& Row(const TBench& bench, const std::string& entry) {
    for (const TBenchRow& r : bench.Rows())
      if (r.entry == entry) return r;
    // This records a failure but does not stop the test, so an empty static row is returned for
    // the caller to read. Polling for a row that does not exist yet would record a failure at each
    // poll.
    ADD_FAILURE() << "no row " << entry;
    static const TBenchRow none;
    return none;
  }

  // Start returns while the run is still going, and its question is itself a posted task, so the
  // run gets no further unless RunUntil works through the queue. A failed ASSERT leaves only this
  // helper; the calling test goes on to its own checks.
  void RunToEnd(TBench& bench) {
    ASSERT_TRUE(bench.CanStart());
    bench.Start();
    ASSERT_TRUE(bench.Running());
    ASSERT_TRUE(view_.RunUntil([&] { return !bench.Running(); }));
  }

  static std::string Read(const std::string& path) {
    // Binary, so that line ends reach the checks unchanged. A file that cannot be opened reads as
    // an empty string.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Throws for an unknown id, where operator[] would add an empty entry.
  qir::sim::BoxModel& Model(const std::string& id) { return *models_.at(id); }

  qir::test::VirtualClock clock_;
  // Refers to clock_, so it must stay declared after it: members are built in this order and
  // destroyed in reverse.
  qir::test::ScopedClock scoped_{clock_};
  qir::test::TempDir dir_;
  std::string filePath_;
  std::map<std::string, std::unique_ptr<qir::sim::BoxModel>> models_;
  std::map<std::string, std::string> names_;  // port or USB entry -> id
  std::mutex listMutex_;                      // the station reads the list on its thread
  qir::TStrings listed_;
  FakeView view_;
  // The station's watch: a poll a tick, with a short real pause so the
  // loop does not spin while the boxes work.
  qir::test::VirtualClock watchClock_;
  // Exists only for its initializer, which installs the hook while the fixture is built. It has to
  // follow watchClock_, which must be constructed by then.
  const bool pausing_ = [this] {
    watchClock_.OnAdvance(
        [](uint64_t) { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
    return true;
  }();
};

TEST_F(BenchLogic, StartUpdatesTheCheckedBoxesAfterOneQuestionAndReportsEach) {
  const std::string s1 = AddBox("S1", true), s2 = AddBox("S2", true), u1 = AddBox("U1", false);
  TBench bench(view_, System());
  bench.Refresh();
  ASSERT_EQ(bench.Rows().size(), 3u);
  EXPECT_FALSE(bench.CanStart()) << "no file yet";
  ASSERT_TRUE(bench.LoadFile(filePath_));
  EXPECT_EQ(bench.FileVersion(), kNewVersion);
  // Rows come in the order of the list, so index 1 is S2.
  bench.SetChecked(1, false);
  std::string why;
  ASSERT_TRUE(bench.SetReport(dir_ / "run.json", why)) << why;

  RunToEnd(bench);

  ASSERT_EQ(view_.questions.size(), 1u);
  EXPECT_EQ(view_.questions[0],
            "S1 [COM10]: Old Version: QIR-4L 1.20\r\nU1: Old Version: QIR-4L 1.20\r\n"
            "New Version: QIR-4L 1.21\r\n\r\nDo you want to continue?");
  for (const std::string& e : {s1, u1}) {
    const TBenchRow& r = Row(bench, e);
    EXPECT_TRUE(r.ran) << e;
    EXPECT_EQ(r.outcome.state, TBoxState::Updated) << e;
    EXPECT_EQ(qir::bench::ResultText(r), "OK") << e;
    EXPECT_EQ(qir::bench::Percent(r), 100) << e;
    EXPECT_EQ(qir::bench::StateText(r), "updated") << e;
  }
  EXPECT_FALSE(Row(bench, s2).ran);
  EXPECT_EQ(qir::bench::StateText(Row(bench, s2)), "ready");
  EXPECT_EQ(Model("S1").Version(), kNewVersion);
  EXPECT_EQ(Model("U1").Version(), kNewVersion);
  EXPECT_EQ(Model("S2").Version(), "QIR-4L 1.20");
  EXPECT_TRUE(Model("S2").Payloads().empty()) << "an unchecked box hears nothing";
  // Finding the text at position 0 makes this a prefix check; the time that follows differs
  // between runs.
  EXPECT_EQ(bench.Summary().rfind("2 updated, 0 failed, 0 skipped in ", 0), 0u) << bench.Summary();

  const std::string json = Read(dir_ / "run.json");
  EXPECT_NE(json.find("\"entry\": \"S1 [COM10]\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"entry\": \"U1\""), std::string::npos) << json;
  EXPECT_EQ(json.find("S2"), std::string::npos) << json;
  EXPECT_NE(json.find("\"file_version\": \"QIR-4L 1.21\""), std::string::npos) << json;
}

TEST_F(BenchLogic, FailingBoxShowsItsReasonWhileTheOthersFinish) {
  AddBox("S1", true);
  // The two faults strike at different stages: this box falls silent during the update, while G
  // already fails on the way into update mode. Hence the two different reasons below.
  const std::string bad = AddBox("S2", true, {BoxFault::Kind::Silent, 5});
  const std::string gone = AddBox("G", false, {BoxFault::Kind::NoReturn, 0});
  AddBox("U1", false);
  TBench bench(view_, System());
  bench.Refresh();
  ASSERT_TRUE(bench.LoadFile(filePath_));
  std::string why;
  ASSERT_TRUE(bench.SetReport(dir_ / "run.csv", why)) << why;
  RunToEnd(bench);

  EXPECT_EQ(qir::bench::ResultText(Row(bench, bad)), "Error Updating Device!");
  EXPECT_EQ(qir::bench::StateText(Row(bench, bad)), "failed");
  EXPECT_EQ(qir::bench::ResultText(Row(bench, gone)), "Cannot Enter Update Mode!");
  EXPECT_EQ(Model("S1").Version(), kNewVersion);
  EXPECT_EQ(Model("U1").Version(), kNewVersion);
  EXPECT_EQ(bench.Summary().rfind("2 updated, 2 failed, 0 skipped", 0), 0u) << bench.Summary();

  const std::string csv = Read(dir_ / "run.csv");
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 5) << "a header and one row per box\n" << csv;
  // The failed row still names the file's version as the new one; only the outcome and the reason
  // tell that the box did not get it. COM11 is the port because S2 was added second.
  EXPECT_NE(csv.find("S2 [COM11],serial,COM11,S2,QIR-4L 1.20,QIR-4L 1.21,failed,Error Updating "
                     "Device!"),
            std::string::npos)
      << csv;
}

// Skip-same answers No for a box that has the file's version; No for the
// run aborts every asked box.
TEST_F(BenchLogic, SkippedAndDeclinedBoxes) {
  // With skipping on, OLD still needs the question, so both rounds ask once and the question's
  // text shows whether SAME is left out.
  struct Case {
    bool skipSame, answer;
    const char *updated, *same;  // the outcome of each box's state
  } cases[] = {
      {true, true, "updated", "skipped"},
      {false, false, "failed", "failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "skip " << c.skipSame << " answer " << c.answer);
    // The bench of the previous round ended with that round's scope, so nothing uses the old
    // models any more. Emptying the map also starts the port numbers at COM10 again.
    models_.clear();
    names_.clear();
    {
      std::lock_guard lock(listMutex_);
      listed_.clear();
    }
    view_.questions.clear();
    const std::string older = AddBox("OLD", true);
    const std::string same = AddBox("SAME", false, {}, kNewVersion);
    view_.answer = c.answer;
    TBench bench(view_, System());
    bench.Refresh();
    ASSERT_TRUE(bench.LoadFile(filePath_));
    bench.SetSkipSame(c.skipSame);
    RunToEnd(bench);
    ASSERT_EQ(view_.questions.size(), 1u);
    EXPECT_EQ(view_.questions[0].find("SAME: Old Version: QIR-4L 1.21 (already has it: skipped)") !=
                  std::string::npos,
              c.skipSame)
        << view_.questions[0];
    EXPECT_EQ(qir::bench::StateText(Row(bench, older)), c.updated);
    EXPECT_EQ(qir::bench::StateText(Row(bench, same)), c.same);
    // The result text is the same in both rounds; only the state tells a skipped box from a
    // declined one.
    EXPECT_EQ(qir::bench::ResultText(Row(bench, same)), "Abort by user!");
  }
}

// A box that leaves keeps its row while it has an outcome; an idle one
// goes. A report chosen after the run gets the run's rows at once.
TEST_F(BenchLogic, RowsFollowTheListAndALateReportGetsTheRun) {
  const std::string a = AddBox("A", true), b = AddBox("B", true);
  TBench bench(view_, System());
  bench.Refresh();
  ASSERT_TRUE(bench.LoadFile(filePath_));
  // B gets no outcome this way, which is what makes its row go once the list is empty.
  bench.SetChecked(1, false);
  RunToEnd(bench);
  {
    std::lock_guard lock(listMutex_);
    listed_.clear();
  }
  bench.Refresh();
  ASSERT_EQ(bench.Rows().size(), 1u);
  EXPECT_EQ(bench.Rows()[0].entry, a);
  EXPECT_FALSE(bench.Rows()[0].attached);
  EXPECT_EQ(qir::bench::StateText(bench.Rows()[0]), "updated");
  EXPECT_FALSE(bench.CanStart()) << "no attached box is checked";

  std::string why;
  ASSERT_TRUE(bench.SetReport(dir_ / "late.csv", why)) << why;
  const std::string csv = Read(dir_ / "late.csv");
  // Two line ends are the header and A's row: the box is unplugged by now, but its outcome is
  // still reported.
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 2) << csv;
  EXPECT_NE(csv.find("A [COM10]"), std::string::npos) << csv;
  EXPECT_FALSE(bench.SetReport(dir_ / "no-such-folder/r.csv", why));
  // The path is kept without an extension, and the refused choice leaves the earlier one in place.
  EXPECT_EQ(bench.ReportPath(), dir_ / "late") << "a report that cannot be written is not taken";
}

// The bench goes while the question waits for the window: the question is
// answered No, and every asked box gets the abort, not a half update.
TEST_F(BenchLogic, ClosingWhileTheQuestionWaitsAnswersNo) {
  AddBox("A", true);
  AddBox("U", false);
  {
    // The inner scope destroys the bench with the question still queued. The queue is not run
    // afterwards, so that task never touches the destroyed bench.
    TBench bench(view_, System());
    bench.Refresh();
    ASSERT_TRUE(bench.LoadFile(filePath_));
    bench.Start();
    // The question is posted once both boxes are at it; it is never run.
    ASSERT_TRUE(qir::test::WaitFor(
        [&] {
          // Waiting for one payload at each box makes sure that both have been asked before the
          // bench goes. WaitFor is used directly because RunUntil would run the question.
          return view_.AnyPosted() && Model("A").Payloads().size() == 1 &&
                 Model("U").Payloads().size() == 1;
        },
        20000));
  }
  EXPECT_TRUE(view_.questions.empty());
  // One payload from before the question and the abort after it; a started update would have added
  // more.
  EXPECT_EQ(Model("A").Payloads().size(), 2u);
  EXPECT_EQ(Model("A").Payloads()[1].size(), 5u);
  EXPECT_EQ(Model("A").Version(), "QIR-4L 1.20");
}

// The station: one question, then every checked box attached and each one
// plugged in later is updated; an unchecked box is left alone; after the
// stop no new box is, and the report keeps a row per update.
TEST_F(BenchLogic, StationUpdatesBoxesPluggedInLaterUntilStopped) {
  const std::string first = AddBox("FIRST", true);
  const std::string left = AddBox("LEFT", false);
  TBench bench(view_, System());
  bench.Refresh();
  ASSERT_TRUE(bench.LoadFile(filePath_));
  bench.SetChecked(1, false);
  bench.SetStation(true);
  EXPECT_TRUE(bench.Station());
  std::string why;
  ASSERT_TRUE(bench.SetReport(dir_ / "station.csv", why)) << why;
  ASSERT_TRUE(bench.CanStart());
  bench.Start();
  ASSERT_TRUE(bench.StationRunning());
  // Asked inside Start, unlike the question of a plain run, so no posted task has to run first.
  ASSERT_EQ(view_.questions.size(), 1u);
  EXPECT_EQ(view_.questions[0], qir::bench::StationQuestion(kNewVersion));
  ASSERT_TRUE(view_.RunUntil([&] { return Row(bench, first).ran; }));
  EXPECT_EQ(Row(bench, first).outcome.state, TBoxState::Updated);

  const std::string later = AddBox("LATER", false);
  // No window timer runs here, so each poll refreshes the list itself. The row count is checked
  // first because Row records a failure for a missing entry.
  ASSERT_TRUE(view_.RunUntil([&] {
    bench.Refresh();
    return bench.Rows().size() == 3 && Row(bench, later).ran;
  }));
  EXPECT_EQ(Row(bench, later).outcome.state, TBoxState::Updated);
  EXPECT_EQ(Model("LATER").Version(), kNewVersion);
  EXPECT_TRUE(bench.Running()) << "the station runs on";

  // Only asks for the end: the station counts as stopping until the posted tasks have brought the
  // run to its close.
  bench.StopStation();
  EXPECT_TRUE(bench.StationStopping());
  ASSERT_TRUE(view_.RunUntil([&] { return !bench.Running(); }));
  EXPECT_FALSE(bench.StationRunning());
  AddBox("AFTER", true);
  bench.Refresh();
  // The fourth box added, after FIRST, LEFT and LATER, hence COM13.
  EXPECT_FALSE(Row(bench, "AFTER [COM13]").ran) << "plugged in after the stop";
  EXPECT_FALSE(Row(bench, left).ran);
  EXPECT_TRUE(Model("LEFT").Payloads().empty()) << "an unchecked box hears nothing";
  EXPECT_EQ(bench.Summary().rfind("2 updated, 0 failed, 0 skipped in ", 0), 0u) << bench.Summary();
  // The header, FIRST and LATER.
  const std::string csv = Read(dir_ / "station.csv");
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 3) << csv;
}

// No to the station's question: nothing runs.
TEST_F(BenchLogic, StationDeclinedStartsNothing) {
  AddBox("A", true);
  TBench bench(view_, System());
  bench.Refresh();
  ASSERT_TRUE(bench.LoadFile(filePath_));
  bench.SetStation(true);
  view_.answer = false;
  bench.Start();
  EXPECT_FALSE(bench.Running());
  EXPECT_FALSE(bench.StationRunning());
  EXPECT_TRUE(Model("A").Payloads().empty());
}

// Known extensions come off in either case and repeatedly, so "r.CSV.json" ends as "r". Others
// such as .txt stay, and so does an extension in a folder's name.
TEST(BenchReport, BaseOfTheChosenName) {
  struct {
    const char *chosen, *base;
  } cases[] = {{"r.json", "r"}, {"r.csv", "r"},     {"r.CSV.json", "r"},
               {"r", "r"},      {"r.txt", "r.txt"}, {"dir.json/r.csv", "dir.json/r"}};
  for (const auto& c : cases) EXPECT_EQ(qir::bench::ReportBase(c.chosen), c.base) << c.chosen;
}

TEST_F(BenchLogic, FileChecksOfTheUpdateButton) {
  TBench bench(view_, System());
  EXPECT_FALSE(bench.LoadFile(dir_ / "missing.qiru"));
  const std::string junk = dir_.WriteText("junk.qiru", "not an update file");
  EXPECT_FALSE(bench.LoadFile(junk));
  // Each failed load shows one message during the call itself, without a posted task.
  ASSERT_EQ(view_.messages.size(), 2u);
  EXPECT_EQ(view_.messages[0], "File not found!");
  EXPECT_EQ(view_.messages[1].rfind("Cannot Open Selected File:\r\n", 0), 0u) << view_.messages[1];
  EXPECT_FALSE(bench.FileLoaded());
  EXPECT_TRUE(bench.FilePath().empty());
}

}  // namespace
