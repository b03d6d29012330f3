// Several simulated boxes updated at once from one loaded file.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "FirmwareImage.h"
#include "SimChannel.h"
#include "UFileBuilder.h"
#include "UnitMainUpdateMany.h"
#include "UnitUFile.h"
#include "UnitUFileWriter.h"
#include "qir/test/VirtualClock.h"

namespace {

using qir::TBoxState;
using qir::sim::BoxFault;

const char kNewVersion[] = "QIR-4L 1.21";

// Reads the whole file through a cursor of its own and copies each record out of the shared
// buffer, since the next read overwrites it. The check is EXPECT because ASSERT cannot be used in
// a function that returns a value.
std::vector<std::vector<uint8_t>> RecordsOf(const qir::TUFile& file) {
  qir::TURecordCursor cursor(file);
  EXPECT_TRUE(cursor.Rewind());
  std::vector<std::vector<uint8_t>> out;
  uint8_t buffer[256];
  int32_t length = 0;
  uint16_t checksum = 0;
  while (cursor.ReadRecord(buffer, length, checksum)) out.emplace_back(buffer, buffer + length);
  return out;
}

// Cursors over one file read its records each at its own pace, and leave
// the file's own position alone.
TEST(URecordCursor, CursorsOverOneFileReadIndependently) {
  qir::TUFile file;
  ASSERT_TRUE(file.LoadFromBytes(
      qir::MakeUpdateFile(kNewVersion, qir::sim::MakeFirmwareImage(kNewVersion, 12000), 240)));
  ASSERT_TRUE(file.RewindRecords());
  std::vector<std::vector<uint8_t>> own;
  uint8_t buffer[256];
  int32_t length = 0, size = 0, before = 0, after = 0;
  uint16_t checksum = 0;
  while (file.ReadRecord(buffer, length, checksum)) own.emplace_back(buffer, buffer + length);
  ASSERT_GT(own.size(), 10u);
  // Leaves the file's own reader one record in, neither at the start nor at the end, so a cursor
  // that moved it either way would make the position after differ from the one before.
  ASSERT_TRUE(file.RewindRecords());
  ASSERT_TRUE(file.ReadRecord(buffer, length, checksum));
  file.GetProgress(size, before);

  qir::TURecordCursor a(file), b(file);
  ASSERT_TRUE(a.Rewind());
  ASSERT_TRUE(b.Rewind());
  std::vector<std::vector<uint8_t>> fromA, fromB;
  // b reads two records for each of a's, then a finishes alone.
  for (bool more = true; more;) {
    // The loop ends only after a round in which neither cursor gave a record. With 12 records, b
    // is done after round 6, a after round 12, and round 13 stops it. Until then b is read on past
    // its end, and any extra record it gave would make fromB differ from own.
    more = false;
    if (a.ReadRecord(buffer, length, checksum)) {
      fromA.emplace_back(buffer, buffer + length);
      more = true;
    }
    for (int i = 0; i < 2; ++i)
      if (b.ReadRecord(buffer, length, checksum)) {
        fromB.emplace_back(buffer, buffer + length);
        more = true;
      }
  }
  EXPECT_EQ(fromA, own);
  EXPECT_EQ(fromB, own);
  file.GetProgress(size, after);
  EXPECT_EQ(after, before);

  // And on threads at once: the record key is built per cursor.
  std::vector<std::vector<std::vector<uint8_t>>> got(8);
  std::vector<std::thread> threads;
  // Each thread writes only its own element of got, which already has its 8 elements, so the
  // references stay valid. The file is the one object they all share.
  for (auto& g : got) threads.emplace_back([&file, &g] { g = RecordsOf(file); });
  // All threads must be joined before got is read, and before the vector of threads is destroyed.
  for (auto& t : threads) t.join();
  for (const auto& g : got) EXPECT_EQ(g, own);
}

struct SimBox {
  std::unique_ptr<qir::sim::BoxModel> model;
  std::shared_ptr<qir::sim::SimCallLog> log = std::make_shared<qir::sim::SimCallLog>();
  qir::ChannelFactory factory;
};

// A test adds its boxes with AddBox, calls Run once, then checks the outcomes together with what
// the models received. The entries, the expected records and the event log are shared between
// these steps.
class UpdateMany : public testing::Test {
 protected:
  UpdateMany() {
    bytes_ = qir::MakeUpdateFile(kNewVersion, qir::sim::MakeFirmwareImage(kNewVersion, 24000), 240);
    EXPECT_TRUE(file_.LoadFromBytes(bytes_));
    records_ = RecordsOf(file_);
    // A second pass, just for the position: GetProgress overwrites lastRecordEnd_ after each
    // record, so what remains is the position after the last one, which a finished box must
    // report.
    qir::TURecordCursor cursor(file_);
    EXPECT_TRUE(cursor.Rewind());
    uint8_t buffer[256];
    int32_t length = 0, size = 0;
    uint16_t checksum = 0;
    while (cursor.ReadRecord(buffer, length, checksum)) cursor.GetProgress(size, lastRecordEnd_);
  }

  // The first record, then the abort: the 5 bytes after the box's reply.
  void ExpectAborted(const std::string& id) {
    const auto payloads = Model(id).Payloads();
    // Stops here on a wrong count, as both payloads are indexed below. ASSERT leaves only this
    // helper; the calling test goes on.
    ASSERT_EQ(payloads.size(), 2u) << id;
    EXPECT_EQ(payloads[0], records_[0]) << id;
    EXPECT_EQ(payloads[1].size(), 5u) << id;
  }

  // A box on its own port (serial) or instance id (USB).
  void AddBox(const std::string& id, bool serial, BoxFault fault = {},
              const std::string& version = "QIR-4L 1.20") {
    qir::sim::BoxConfig config;
    config.instanceId = id;
    // The size is taken before the box is put in the map, so the first box gets COM10 and the
    // second COM11. USB boxes use up a number too.
    config.port = "COM" + std::to_string(10 + boxes_.size());
    config.version = version;
    config.fault = fault;
    // Ids must differ within a test: a repeated one would replace the earlier model while its
    // entry stayed in the list.
    SimBox& box = boxes_[id];
    box.model = std::make_unique<qir::sim::BoxModel>(config);
    box.factory = qir::sim::SimChannelFactory(*box.model, box.log);
    // A serial box is entered as "S1 [COM10]", a USB box by its bare id, "U1".
    const std::string entry = serial ? id + " [" + config.port + "]" : id;
    entries_.push_back(entry);
    ids_[entry] = id;
  }

  std::vector<qir::TBoxOutcome> Run(bool answer = true, bool skipSame = false) {
    qir::TManyUpdate run;
    run.entries = entries_;
    run.skipSame = skipSame;
    run.ask = [&](const std::vector<qir::TAskedBox>& boxes, const std::string& newVersion) {
      ++questions_;
      asked_ = boxes;
      EXPECT_EQ(newVersion, kNewVersion);
      return answer;
    };
    // The index and the entry must name the same box. entries_ is not changed during the run and
    // is read without the lock; states_ grows here, so events from several threads must take
    // turns.
    run.onEvent = [&](size_t box, const qir::TBoxOutcome& o) {
      EXPECT_LT(box, entries_.size());
      EXPECT_EQ(o.entry, entries_[box]);
      std::lock_guard lock(eventMutex_);
      states_[o.entry].push_back(o.state);
    };
    // Each entry reaches only its own box.
    run.makeChannel = [this](const qir::DeviceEntry& device) -> std::unique_ptr<qir::TCDC> {
      // Matches on the parsed name, as the device no longer carries the entry's text. Each id here
      // was put in boxes_ by AddBox, so the lookup inserts nothing; an unknown name gets no
      // channel.
      for (auto& [entry, id] : ids_)
        if (qir::ParseDeviceEntry(entry).name == device.name) return boxes_[id].factory(device);
      return nullptr;
    };
    return qir::RunUpdateMany(file_, run);
  }

  // Throws on an unknown id, where operator[] would add a box with a null model.
  qir::sim::BoxModel& Model(const std::string& id) { return *boxes_.at(id).model; }

  // Must stay above scoped_, which is built from it and destroyed before it.
  qir::test::VirtualClock clock_;
  qir::test::ScopedClock scoped_{clock_};
  std::vector<uint8_t> bytes_;
  qir::TUFile file_;
  std::vector<std::vector<uint8_t>> records_;
  int32_t lastRecordEnd_ = 0;
  std::map<std::string, SimBox> boxes_;
  std::vector<std::string> entries_;
  std::map<std::string, std::string> ids_;
  int questions_ = 0;
  std::vector<qir::TAskedBox> asked_;
  std::mutex eventMutex_;
  std::map<std::string, std::vector<TBoxState>> states_;
};

TEST_F(UpdateMany, EveryBoxGetsEveryRecordAfterOneQuestion) {
  AddBox("S1", true);
  AddBox("S2", true);
  AddBox("U1", false);
  const auto outcomes = Run();
  ASSERT_EQ(outcomes.size(), 3u);
  EXPECT_EQ(questions_, 1);
  ASSERT_EQ(asked_.size(), 3u);
  for (const auto& a : asked_) EXPECT_EQ(a.oldVersion, "QIR-4L 1.20");
  for (const auto& o : outcomes) {
    SCOPED_TRACE(o.entry);
    EXPECT_EQ(o.result, "OK");
    EXPECT_EQ(o.state, TBoxState::Updated);
    EXPECT_EQ(o.oldVersion, "QIR-4L 1.20");
    EXPECT_EQ(o.position, lastRecordEnd_);
    EXPECT_EQ(o.size, static_cast<int32_t>(bytes_.size()));
    EXPECT_GE(o.endMs, o.startMs);
    const auto& states = states_[o.entry];
    // Entering, Asking and Updated are the least an updated box goes through; front and back also
    // need a list that is not empty.
    ASSERT_GE(states.size(), 3u);
    EXPECT_EQ(states.front(), TBoxState::Entering);
    EXPECT_EQ(states.back(), TBoxState::Updated);
    EXPECT_EQ(std::count(states.begin(), states.end(), TBoxState::Asking), 1);
  }
  for (const char* id : {"S1", "S2", "U1"}) {
    EXPECT_EQ(Model(id).Payloads(), records_) << id;
    EXPECT_EQ(Model(id).Version(), kNewVersion) << id;
  }
}

// A box that goes silent fails alone: the others are updated, and each box
// received only the records of its own exchange.
TEST_F(UpdateMany, SilentBoxFailsAloneAndEachBoxHearsOnlyItsOwnRecords) {
  AddBox("S1", true);
  AddBox("S2", true, {BoxFault::Kind::Silent, 7});
  AddBox("U1", false);
  AddBox("GONE", true, {BoxFault::Kind::NoReturn, 0});
  const auto outcomes = Run();
  EXPECT_EQ(questions_, 1);
  EXPECT_EQ(asked_.size(), 3u) << "the box that never came back is not asked about";
  EXPECT_EQ(outcomes[0].result, "OK");
  EXPECT_EQ(outcomes[1].result, "Error Updating Device!");
  EXPECT_EQ(outcomes[1].state, TBoxState::Failed);
  EXPECT_EQ(outcomes[2].result, "OK");
  EXPECT_EQ(outcomes[3].result, "Cannot Enter Update Mode!");
  EXPECT_EQ(outcomes[3].state, TBoxState::Failed);
  EXPECT_EQ(Model("S1").Payloads(), records_);
  EXPECT_EQ(Model("U1").Payloads(), records_);
  // The fault's 7 counts from zero: records 0 to 7 arrive, eight in all, and nothing after them.
  EXPECT_EQ(Model("S2").Payloads(),
            std::vector<std::vector<uint8_t>>(records_.begin(), records_.begin() + 8));
  EXPECT_TRUE(Model("GONE").Payloads().empty());
  EXPECT_EQ(Model("S2").Version(), "QIR-4L 1.20");
}

// Skip-same answers No for a box that has the file's version: skipped, not
// failed; the others are asked about and updated.
TEST_F(UpdateMany, SkipSameSkipsTheBoxWithTheFilesVersion) {
  AddBox("S1", true);
  AddBox("SAME", true, {}, kNewVersion);
  const auto outcomes = Run(true, true);
  EXPECT_EQ(questions_, 1);
  // The box to be skipped is still listed in the one question, marked by sameVersion.
  ASSERT_EQ(asked_.size(), 2u);
  EXPECT_FALSE(asked_[0].sameVersion);
  EXPECT_TRUE(asked_[1].sameVersion);
  EXPECT_EQ(outcomes[0].state, TBoxState::Updated);
  EXPECT_EQ(outcomes[1].state, TBoxState::Skipped);
  // The text is the same as for a refused run; only the state tells Skipped from Failed.
  EXPECT_EQ(outcomes[1].result, "Abort by user!");
  ExpectAborted("SAME");
}

// Every box has the file's version: nothing to ask.
TEST_F(UpdateMany, NoQuestionWhenEveryBoxIsSkipped) {
  AddBox("A", true, {}, kNewVersion);
  AddBox("B", false, {}, kNewVersion);
  const auto outcomes = Run(true, true);
  EXPECT_EQ(questions_, 0);
  for (const auto& o : outcomes) EXPECT_EQ(o.state, TBoxState::Skipped);
}

// No for the run: every box that was asked aborts, a failure of each.
TEST_F(UpdateMany, NoAbortsEveryAskedBox) {
  AddBox("S1", true);
  AddBox("U1", false);
  const auto outcomes = Run(false);
  EXPECT_EQ(questions_, 1);
  for (const auto& o : outcomes) {
    EXPECT_EQ(o.state, TBoxState::Failed);
    EXPECT_EQ(o.result, "Abort by user!");
  }
  // Even a refused box has received the first record, since the question comes after its reply.
  ExpectAborted("S1");
  ExpectAborted("U1");
}

}  // namespace
