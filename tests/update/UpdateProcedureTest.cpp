#include <gtest/gtest.h>

#include <cstring>

#include "FirmwareImage.h"
#include "SimChannel.h"
#include "UFileBuilder.h"
#include "UnitMainLogic.h"
#include "UnitUFile.h"
#include "UnitUFileWriter.h"
#include "qir/test/RecordingHost.h"
#include "qir/test/TempDir.h"
#include "qir/test/VirtualClock.h"

namespace {

using qir::sim::BoxFault;
using qir::sim::SimCall;
using qir::test::HostEvent;
using Kind = SimCall::Kind;

const char kSerialEntry[] = "A1B2C3 [COM7]";
const char kUsbEntry[] = "A1B2C3";
const char kOldVersion[] = "QIR-4L 1.20";
const char kNewVersion[] = "QIR-4L 1.21";

struct FileRecord {
  std::vector<uint8_t> payload;
  uint16_t checksum;
  int32_t end;
};

// The records a second reader yields: what the box must receive.
std::vector<FileRecord> RecordsOf(const std::vector<uint8_t>& bytes) {
  qir::TUFile f;
  EXPECT_TRUE(f.LoadFromBytes(bytes));
  EXPECT_TRUE(f.RewindRecords());
  std::vector<FileRecord> out;
  uint8_t buffer[256];
  int32_t length = 0, size = 0, position = 0;
  uint16_t checksum = 0;
  while (f.ReadRecord(buffer, length, checksum)) {
    f.GetProgress(size, position);
    out.push_back({std::vector<uint8_t>(buffer, buffer + length), checksum, position});
  }
  return out;
}

class UpdateOnSim : public testing::Test {
 protected:
  // A firmware image the box accepts, cut into records of 240 bytes: about
  // 100 records, so both pauses of the transfer are used.
  void MakeFile(size_t body = 24000, int recordSize = 240) {
    bytes_ = qir::MakeUpdateFile(kNewVersion, qir::sim::MakeFirmwareImage(kNewVersion, body),
                                 recordSize);
    ASSERT_TRUE(file_.LoadFromBytes(bytes_));
    ASSERT_TRUE(file_.IsLoaded());
    records_ = RecordsOf(bytes_);
  }

  std::string Run(qir::sim::BoxConfig config, const std::string& entry = kSerialEntry) {
    box_ = std::make_unique<qir::sim::BoxModel>(std::move(config));
    if (bytes_.empty()) MakeFile();
    return qir::UpdateDevice(host_, file_, entry, qir::sim::SimChannelFactory(*box_, log_));
  }

  std::vector<SimCall> Calls(Kind k) const { return log_->Calls(k); }

  // The outcome shows as exactly one message, the last thing the host saw,
  // after the cursor came back and the progress window went.
  void ExpectEnd(qir::MsgKind kind, const std::string& text) {
    const auto messages = host_.Of(HostEvent::Kind::Message);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].msg, kind);
    EXPECT_EQ(messages[0].text, text);
    ASSERT_GE(host_.events.size(), 3u);
    const auto& ev = host_.events;
    EXPECT_EQ(ev[ev.size() - 1].kind, HostEvent::Kind::Message);
    EXPECT_EQ(ev[ev.size() - 2].kind, HostEvent::Kind::CloseProgress);
    EXPECT_EQ(ev[ev.size() - 3].kind, HostEvent::Kind::Cursor);
    EXPECT_FALSE(host_.busy);
    EXPECT_TRUE(ev.front().kind == HostEvent::Kind::Cursor && ev.front().busy);
    // Every successful open is followed by a close.
    bool open = false;
    for (const SimCall& c : log_->Calls()) {
      if (c.kind == Kind::Open) open = c.result != 0;
      if (c.kind == Kind::Close) open = false;
    }
    EXPECT_FALSE(open) << "channel left open";
    EXPECT_FALSE(box_->Status(qir::sim::SimNow()).lineOpen);
  }

  std::vector<std::vector<uint8_t>> Payloads(size_t n) const {
    std::vector<std::vector<uint8_t>> out;
    for (size_t i = 0; i < n && i < records_.size(); ++i) out.push_back(records_[i].payload);
    return out;
  }

  qir::test::VirtualClock clock_;
  qir::test::ScopedClock scoped_{clock_};
  std::shared_ptr<qir::sim::SimCallLog> log_ = std::make_shared<qir::sim::SimCallLog>();
  std::unique_ptr<qir::sim::BoxModel> box_;
  qir::test::RecordingHost host_;
  qir::TUFile file_;
  std::vector<uint8_t> bytes_;
  std::vector<FileRecord> records_;
};

struct ChannelCase {
  const char* name;
  const char* entry;
  const char* openName;
  int32_t reopenTimeout;
};

class UpdateSucceeds : public UpdateOnSim, public testing::WithParamInterface<ChannelCase> {};

TEST_P(UpdateSucceeds, SendsEveryRecordAndReportsSuccess) {
  const ChannelCase& c = GetParam();
  EXPECT_EQ(Run({}, c.entry), "OK");
  ExpectEnd(qir::MsgKind::Information, "Operation was done successfully!");

  EXPECT_EQ(box_->Payloads(), Payloads(records_.size()));
  EXPECT_EQ(box_->Version(), kNewVersion);

  const auto asks = host_.Of(HostEvent::Kind::Ask);
  ASSERT_EQ(asks.size(), 1u);
  EXPECT_EQ(asks[0].text, std::string("Old Version: ") + kOldVersion + "\r\nNew Version: " +
                              kNewVersion + "\r\n\r\nDo you want to continue?");
  EXPECT_TRUE(asks[0].busy) << "the hourglass stays during the question";

  // Mode request, pause, reopen.
  const auto opens = Calls(Kind::Open);
  ASSERT_GE(opens.size(), 2u);
  EXPECT_EQ(opens[0].time, 0u);
  EXPECT_EQ(opens[0].timeout, 200);
  for (const auto& o : opens) {
    EXPECT_EQ(o.name, c.openName);
    EXPECT_EQ(o.rate, 123456789);
  }
  const auto closes = Calls(Kind::Close);
  ASSERT_FALSE(closes.empty());
  EXPECT_EQ(closes[0].time, 0u);
  EXPECT_EQ(opens[1].time, 2010u);
  EXPECT_EQ(opens.back().timeout, c.reopenTimeout);
  EXPECT_EQ(opens.back().result, 1);
  EXPECT_EQ(opens.size(), 2u) << "the box was back after its drop-off";

  // Settle pause before the drain; 50 ms after the first record.
  const auto reads = Calls(Kind::Read);
  const auto writes = Calls(Kind::Write);
  ASSERT_FALSE(reads.empty());
  EXPECT_EQ(reads[0].time, opens.back().time + 500);
  EXPECT_EQ(reads[0].size, 640);
  ASSERT_EQ(writes.size(), records_.size());
  const auto firstReply = std::find_if(reads.begin(), reads.end(),
                                       [&](const SimCall& r) { return r.time > writes[0].time; });
  ASSERT_NE(firstReply, reads.end());
  EXPECT_EQ(firstReply->time, writes[0].time + 50);
  EXPECT_EQ(firstReply->size, 640);
  for (auto r = firstReply + 1; r != reads.end(); ++r) EXPECT_EQ(r->size, 128);

  // Progress: shown before the transfer and before each further record.
  const auto progress = host_.Of(HostEvent::Kind::Progress);
  ASSERT_EQ(progress.size(), records_.size());
  for (size_t i = 0; i < progress.size(); ++i) {
    EXPECT_EQ(progress[i].maximum, static_cast<int32_t>(bytes_.size()));
    EXPECT_EQ(progress[i].position, records_[i].end) << i;
  }
  EXPECT_EQ(progress.back().position, records_.back().end);
  EXPECT_EQ(host_.Of(HostEvent::Kind::Focus).size(), 1u);

  // Pumping at the three places only: before each reopening attempt, after
  // the window is first shown and before each further record.
  EXPECT_EQ(host_.Of(HostEvent::Kind::Pump).size(), (opens.size() - 1) + records_.size());
  for (size_t i = 0; i < host_.events.size(); ++i) {
    if (host_.events[i].kind != HostEvent::Kind::Pump) continue;
    const bool reopening = host_.events[i].time < opens.back().time;
    const auto prev = i > 0 ? host_.events[i - 1].kind : HostEvent::Kind::Cursor;
    EXPECT_TRUE(reopening || prev == HostEvent::Kind::Progress || prev == HostEvent::Kind::Focus)
        << "pump at " << host_.events[i].time;
  }
}

const ChannelCase kChannels[] = {
    {"serial", kSerialEntry, "COM7", 10},
    {"usb", kUsbEntry, "A1B2C3", 100},
};

INSTANTIATE_TEST_SUITE_P(Channels, UpdateSucceeds, testing::ValuesIn(kChannels),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdateOnSim, PauseIs100msUpToRecord79And10msFromRecord80) {
  EXPECT_EQ(Run({}), "OK");
  const auto calls = log_->Calls();
  std::vector<std::pair<uint64_t, uint64_t>> writeThenRead;  // per record after the first
  for (size_t i = 0; i < calls.size(); ++i)
    if (calls[i].kind == Kind::Write && i + 1 < calls.size() && calls[i + 1].kind == Kind::Read)
      writeThenRead.emplace_back(calls[i].time, calls[i + 1].time);
  ASSERT_GT(writeThenRead.size(), 82u);
  EXPECT_EQ(writeThenRead[0].second - writeThenRead[0].first, 50u) << "first record";
  for (size_t i = 1; i < writeThenRead.size(); ++i)
    EXPECT_EQ(writeThenRead[i].second - writeThenRead[i].first, i < 80 ? 100u : 10u)
        << "record " << i;
  EXPECT_EQ(writeThenRead[79].second - writeThenRead[79].first, 100u);
  EXPECT_EQ(writeThenRead[80].second - writeThenRead[80].first, 10u);
}

TEST_F(UpdateOnSim, BoxBackLateIsReopenedEvery10ms) {
  qir::sim::BoxConfig config;
  config.dropMs = 4000;
  EXPECT_EQ(Run(config), "OK");
  const auto opens = Calls(Kind::Open);
  ASSERT_GE(opens.size(), 3u);
  for (size_t i = 2; i < opens.size(); ++i) EXPECT_EQ(opens[i].time - opens[i - 1].time, 10u);
  EXPECT_EQ(opens.back().result, 1);
  EXPECT_GE(opens.back().time, 4000u);
  EXPECT_LT(opens.back().time, 4010u);
}

struct FailureCase {
  const char* name;
  BoxFault fault;
  const char* message;
  size_t writes;  // payloads the box receives
  bool asked;
};

class UpdateFails : public UpdateOnSim, public testing::WithParamInterface<FailureCase> {};

TEST_P(UpdateFails, EndsWithTheFirstFailure) {
  const FailureCase& c = GetParam();
  qir::sim::BoxConfig config;
  config.fault = c.fault;
  EXPECT_EQ(Run(config), c.message);
  ExpectEnd(qir::MsgKind::Error, c.message);
  EXPECT_EQ(box_->Payloads(), Payloads(c.writes));
  EXPECT_EQ(host_.Of(HostEvent::Kind::Ask).size(), c.asked ? 1u : 0u);
  const auto progress = host_.Of(HostEvent::Kind::Progress);
  EXPECT_EQ(progress.size(), c.asked ? c.writes : 0u);
  EXPECT_EQ(box_->Version(), kOldVersion);
}

const FailureCase kFailures[] = {
    {"neverBack", {BoxFault::Kind::NoReturn, 0}, "Cannot Enter Update Mode!", 0, false},
    {"firstReplyOneByte", {BoxFault::Kind::ShortFirstReply, 0}, "Error Updating Device!", 1, false},
    {"firstReplyWrongChecksum",
     {BoxFault::Kind::BadChecksum, 0},
     "Error Updating Device!",
     1,
     false},
    {"firstReplyMissing", {BoxFault::Kind::Silent, 0}, "Error Updating Device!", 1, false},
    {"wrongChecksumAt5", {BoxFault::Kind::BadChecksum, 5}, "Error Updating Device!", 6, true},
    {"threeByteAckAt3", {BoxFault::Kind::LongAck, 3}, "Error Updating Device!", 4, true},
    {"silenceAt7", {BoxFault::Kind::Silent, 7}, "Error Updating Device!", 8, true},
    {"silenceAt85", {BoxFault::Kind::Silent, 85}, "Error Updating Device!", 86, true},
};

INSTANTIATE_TEST_SUITE_P(Faults, UpdateFails, testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdateOnSim, BoxNeverBackIsTriedUntil15sFromTheStart) {
  qir::sim::BoxConfig config;
  config.fault = {BoxFault::Kind::NoReturn, 0};
  clock_.Advance(123456);  // t0 is not zero
  EXPECT_EQ(Run(config), "Cannot Enter Update Mode!");
  const auto opens = Calls(Kind::Open);
  ASSERT_GE(opens.size(), 2u);
  EXPECT_EQ(opens[1].time, 123456u + 2010);
  EXPECT_EQ(opens.back().time, 123456u + 15000) << "the last attempt starts before the limit";
  EXPECT_EQ(opens.size(), 1 + (15000 - 2000) / 10);
  EXPECT_TRUE(Calls(Kind::Write).empty());
  EXPECT_TRUE(Calls(Kind::Read).empty());
}

TEST_F(UpdateOnSim, NoWritesTheReplysFirstFiveBytesAndShowsNoProgress) {
  host_.answer = false;
  EXPECT_EQ(Run({}), "Abort by user!");
  ExpectEnd(qir::MsgKind::Error, "Abort by user!");
  const auto writes = Calls(Kind::Write);
  ASSERT_EQ(writes.size(), 2u);
  const uint16_t k = records_[0].checksum;
  EXPECT_EQ(writes[1].data, (std::vector<uint8_t>{static_cast<uint8_t>(k),
                                                  static_cast<uint8_t>(k >> 8), 'Q', 'I', 'R'}));
  EXPECT_TRUE(host_.Of(HostEvent::Kind::Progress).empty());
  EXPECT_TRUE(host_.Of(HostEvent::Kind::Focus).empty());
}

struct ReplyCase {
  const char* name;
  std::string version;
  bool versionZero;
  std::string shown;          // old version in the question
  std::vector<uint8_t> tail;  // abort write bytes after the checksum
};

class FirstReply : public UpdateOnSim, public testing::WithParamInterface<ReplyCase> {};

TEST_P(FirstReply, GivesTheOldVersionAndTheAbortBytes) {
  const ReplyCase& c = GetParam();
  qir::sim::BoxConfig config;
  config.version = c.version;
  config.versionZero = c.versionZero;
  host_.answer = false;
  EXPECT_EQ(Run(config), "Abort by user!");
  const auto asks = host_.Of(HostEvent::Kind::Ask);
  ASSERT_EQ(asks.size(), 1u);
  EXPECT_EQ(asks[0].text, "Old Version: " + c.shown + "\r\nNew Version: " + kNewVersion +
                              "\r\n\r\nDo you want to continue?");
  const auto writes = Calls(Kind::Write);
  ASSERT_EQ(writes.size(), 2u);
  std::vector<uint8_t> want = {static_cast<uint8_t>(records_[0].checksum),
                               static_cast<uint8_t>(records_[0].checksum >> 8)};
  want.insert(want.end(), c.tail.begin(), c.tail.end());
  EXPECT_EQ(writes[1].data, want);
}

const ReplyCase kReplies[] = {
    {"checksumOnly", "", false, "", {0, 0, 0}},
    {"emptyTextAndZero", "", true, "", {0, 0, 0}},
    {"oneCharacter", "Q", false, "Q", {'Q', 0, 0}},
    {"twoCharactersAndZero", "Q1", true, "Q1", {'Q', '1', 0}},
    {"withoutZero", "QIR-8L 3.0", false, "QIR-8L 3.0", {'Q', 'I', 'R'}},
    {"cutAtFirstZero", std::string("1.2\0xyz", 7), false, "1.2", {'1', '.', '2'}},
    {"longText", std::string(300, 'v'), true, std::string(300, 'v'), {'v', 'v', 'v'}},
};

INSTANTIATE_TEST_SUITE_P(Replies, FirstReply, testing::ValuesIn(kReplies),
                         [](const auto& info) { return std::string(info.param.name); });

// Puts bytes in front of what the box sends once the channel is reopened, as
// a box with output still queued would.
class QueuedJunk : public qir::TCDC {
 public:
  QueuedJunk(std::unique_ptr<qir::TCDC> inner, size_t junk)
      : inner_(std::move(inner)), junk_(junk) {}
  bool IsOpen() override { return inner_->IsOpen(); }
  bool Open(const std::string& n, int32_t r, int32_t t) override {
    opens_++;
    return inner_->Open(n, r, t);
  }
  void Close() override { inner_->Close(); }
  int32_t Read(uint8_t* buffer, int32_t count) override {
    if (opens_ >= 2 && junk_ > 0) {
      int32_t n = static_cast<int32_t>(std::min<size_t>(junk_, static_cast<size_t>(count)));
      std::memset(buffer, 0x5A, static_cast<size_t>(n));
      junk_ -= static_cast<size_t>(n);
      reads_.push_back(n);
      return n;
    }
    int32_t n = inner_->Read(buffer, count);
    reads_.push_back(n);
    return n;
  }
  int32_t Write(const uint8_t* b, int32_t c) override { return inner_->Write(b, c); }
  bool Purge() override { return inner_->Purge(); }

  std::vector<int32_t>* readsOut = nullptr;
  ~QueuedJunk() override {
    if (readsOut) *readsOut = reads_;
  }

 private:
  std::unique_ptr<qir::TCDC> inner_;
  size_t junk_;
  int opens_ = 0;
  std::vector<int32_t> reads_;
};

TEST_F(UpdateOnSim, DrainDropsQueuedInputUntilAReadIsEmpty) {
  MakeFile();
  box_ = std::make_unique<qir::sim::BoxModel>(qir::sim::BoxConfig{});
  std::vector<int32_t> reads;
  auto sim = qir::sim::SimChannelFactory(*box_, log_);
  auto factory = [&](const qir::DeviceEntry& e) -> std::unique_ptr<qir::TCDC> {
    auto c = std::make_unique<QueuedJunk>(sim(e), 1500);
    c->readsOut = &reads;
    return c;
  };
  EXPECT_EQ(qir::UpdateDevice(host_, file_, kSerialEntry, factory), "OK");
  ASSERT_GE(reads.size(), 4u);
  EXPECT_EQ(std::vector<int32_t>(reads.begin(), reads.begin() + 4),
            (std::vector<int32_t>{640, 640, 220, 0}));
  EXPECT_EQ(box_->Payloads(), Payloads(records_.size()));
}

TEST_F(UpdateOnSim, UnloadedFileFailsWithoutSendingAnything) {
  qir::TUFile empty;
  box_ = std::make_unique<qir::sim::BoxModel>(qir::sim::BoxConfig{});
  EXPECT_EQ(qir::UpdateDevice(host_, empty, kSerialEntry, qir::sim::SimChannelFactory(*box_, log_)),
            "Error Updating Device!");
  EXPECT_TRUE(Calls(Kind::Write).empty());
  ExpectEnd(qir::MsgKind::Error, "Error Updating Device!");
}

TEST_F(UpdateOnSim, FactoryWithoutAChannelCannotEnterUpdateMode) {
  box_ = std::make_unique<qir::sim::BoxModel>(qir::sim::BoxConfig{});
  MakeFile();
  EXPECT_EQ(qir::UpdateDevice(host_, file_, kSerialEntry,
                              [](const qir::DeviceEntry&) { return std::unique_ptr<qir::TCDC>(); }),
            "Cannot Enter Update Mode!");
  const auto messages = host_.Of(HostEvent::Kind::Message);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, "Cannot Enter Update Mode!");
  EXPECT_FALSE(host_.busy);
}

struct LoadCase {
  const char* name;
  std::function<std::string(const qir::test::TempDir&)> path;
  bool ok;
  std::string message;
};

const LoadCase kLoads[] = {
    {"good",
     [](const qir::test::TempDir& d) {
       return d.Write("a.qiru", qir::MakeUpdateFile("v1", {1, 2, 3}, 16));
     },
     true, ""},
    {"missing", [](const qir::test::TempDir& d) { return (d.Path() / "none.qiru").string(); },
     false, "File not found!"},
    {"folder", [](const qir::test::TempDir& d) { return d.Path().string(); }, false,
     "File not found!"},
    {"short",
     [](const qir::test::TempDir& d) {
       return d.Write("s.qiru", qir::test::Seal(std::vector<uint8_t>(96, 1)));
     },
     false, "Cannot Open Selected File:\r\ninvalid file format!"},
    {"emptyVersion",
     [](const qir::test::TempDir& d) {
       return d.Write("z.qiru", qir::test::Seal(std::vector<uint8_t>(9996, 0)));
     },
     false, "Cannot Open Selected File:\r\n"},
};

class LoadUpdateFile : public testing::TestWithParam<LoadCase> {};

TEST_P(LoadUpdateFile, ChecksBeforeTheUpdate) {
  const LoadCase& c = GetParam();
  qir::test::TempDir dir;
  qir::test::RecordingHost host;
  qir::TUFile file;
  EXPECT_EQ(qir::LoadUpdateFile(host, file, c.path(dir)), c.ok);
  EXPECT_EQ(file.IsLoaded(), c.ok);
  const auto messages = host.Of(HostEvent::Kind::Message);
  if (c.ok) {
    EXPECT_TRUE(messages.empty());
  } else {
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].msg, qir::MsgKind::Error);
    EXPECT_EQ(messages[0].text, c.message);
  }
}

INSTANTIATE_TEST_SUITE_P(Files, LoadUpdateFile, testing::ValuesIn(kLoads),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
