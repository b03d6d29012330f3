// The capture thread and the session against the simulated box in process,
// in real time: the file's content, byte for byte, and how a capture ends.
#include <gtest/gtest.h>

#include "BoxModel.h"
#include "PtyScriptedBox.h"
#include "ScriptedDebugBox.h"
#include "SimChannel.h"
#include "UnitDebugLogic.h"
#include "qir/test/DeflatedFile.h"
#include "qir/test/Fixtures.h"
#include "qir/test/TempDir.h"
#include "qir/test/Wait.h"

namespace {

using namespace qir;
using qir::sim::DebugFault;

class NoPump : public TDebugHost {
 public:
  void ProcessMessages() override {}
};

std::vector<uint8_t> Inflated(const std::string& path, bool* complete = nullptr) {
  const std::string raw = test::ReadFile(path);
  std::vector<uint8_t> out;
  const bool whole = test::InflateRaw(std::vector<uint8_t>(raw.begin(), raw.end()), out);
  if (complete) *complete = whole;
  return out;
}

// Everything the capture thread read, in order.
std::vector<uint8_t> ReadBytes(const qir::sim::SimCallLog& log, size_t fromCall) {
  std::vector<uint8_t> out;
  const auto calls = log.Calls();
  for (size_t i = fromCall; i < calls.size(); ++i)
    if (calls[i].kind == qir::sim::SimCall::Kind::Read)
      out.insert(out.end(), calls[i].data.begin(), calls[i].data.end());
  return out;
}

class DebugCapture : public ::testing::Test {
 protected:
  void Make(qir::sim::SimFlavour flavour = qir::sim::SimFlavour::Usb) {
    config.debug.keepSent = true;
    box = std::make_unique<qir::sim::BoxModel>(config);
    log = std::make_shared<qir::sim::SimCallLog>();
    session = std::make_unique<TDebugSession>([this, flavour](const DeviceEntry&) {
      return std::make_unique<qir::sim::SimChannel>(*box, flavour, log);
    });
    while (!PopDebugLine().empty()) {
    }
  }
  void OpenAndStart(const std::string& entry = "A1B2C3", uint8_t line = 0, bool allLines = false) {
    NoPump host;
    ASSERT_TRUE(session->Open(entry, host));
    handshakeCalls = log->Calls().size();
    platform::Error error;
    ASSERT_TRUE(session->StartCapture(dir / "c.qird", line, allLines, &error)) << error.text;
  }
  std::vector<uint8_t> Header() const {
    return DebugFileHeader(std::string("A1B2C3\0", 7), session->OptionFlags, session->LineCount,
                           session->SelectedLine);
  }
  bool WaitRequests(size_t n) {
    return test::WaitFor([&] { return box->Status(qir::sim::SimNow()).debugRequests >= n; });
  }

  qir::sim::BoxConfig config;
  std::unique_ptr<qir::sim::BoxModel> box;
  std::shared_ptr<qir::sim::SimCallLog> log;
  std::unique_ptr<TDebugSession> session;
  size_t handshakeCalls = 0;
  test::TempDir dir;
};

TEST_F(DebugCapture, FileHoldsTheHeaderAndEveryReplyByteForByte) {
  config.debug.burst = true;
  config.debug.interleave = 1;
  Make();
  OpenAndStart("A1B2C3", 2);
  ASSERT_TRUE(WaitRequests(200));
  EXPECT_EQ(session->Close(), "");
  bool complete = false;
  const std::vector<uint8_t> content = Inflated(dir / "c.qird", &complete);
  EXPECT_TRUE(complete);
  std::vector<uint8_t> expected = Header();
  EXPECT_EQ(expected.size(), 11u);
  const std::vector<uint8_t> read = ReadBytes(*log, handshakeCalls);
  expected.insert(expected.end(), read.begin(), read.end());
  ASSERT_GT(read.size(), 200u * 4096 / 2);
  EXPECT_EQ(content, expected);
  // What was read is what the box sent, less what it sent last and nobody read.
  const std::vector<uint8_t> sent = box->DebugSent();
  ASSERT_GE(sent.size(), read.size());
  EXPECT_TRUE(std::equal(read.begin(), read.end(), sent.begin()));
  // Every request carried the stream id and the selected line.
  for (const auto& call : log->Calls(qir::sim::SimCall::Kind::Write))
    if (call.data.size() == 7) {
      EXPECT_EQ(call.data, std::vector<uint8_t>({0x78, 0x56, 0x5B, 0x0D, 0x49, 0x51, 2}));
    }
}

TEST_F(DebugCapture, StoppedBeforeAnyDataHoldsTheHeaderAlone) {
  config.debug.fault = {DebugFault::Kind::Silent, 0};
  Make();
  OpenAndStart();
  ASSERT_TRUE(WaitRequests(3));
  EXPECT_EQ(session->Close(), "");
  bool complete = false;
  EXPECT_EQ(Inflated(dir / "c.qird", &complete), Header());
  EXPECT_TRUE(complete);
}

TEST_F(DebugCapture, CommunicationErrorKeepsEverythingBefore) {
  for (auto kind : {DebugFault::Kind::RefuseWrites, DebugFault::Kind::Unplug}) {
    config.debug.burst = true;
    config.debug.fault = {kind, 20};
    Make();
    OpenAndStart();
    ASSERT_TRUE(test::WaitFor([&] { return session->Thread()->Terminated(); }));
    EXPECT_EQ(session->Close(), "Communication Error");
    bool complete = false;
    std::vector<uint8_t> expected = Header();
    const std::vector<uint8_t> read = ReadBytes(*log, handshakeCalls);
    expected.insert(expected.end(), read.begin(), read.end());
    EXPECT_EQ(Inflated(dir / "c.qird", &complete), expected);
    EXPECT_TRUE(complete);
    EXPECT_EQ(read.size(), 20u * 4096);
  }
}

TEST_F(DebugCapture, FullFileSystemEndsTheCaptureWithTheWriteError) {
  config.debug.burst = true;
  Make();
  NoPump host;
  ASSERT_TRUE(session->Open("A1B2C3", host));
  platform::Error error;
  ASSERT_TRUE(session->StartCapture("/dev/full", 0, false, &error)) << error.text;
  ASSERT_TRUE(test::WaitFor([&] { return session->Thread()->Terminated(); }, 20000));
  EXPECT_EQ(session->Close(), "Cannot write /dev/full: No space left on device");
}

TEST_F(DebugCapture, OddRepliesAreKeptWhole) {
  config.debug.burst = true;
  config.debug.fault = {DebugFault::Kind::OddReplies, 0};
  Make();
  OpenAndStart("A1B2C3", 0, true);
  ASSERT_TRUE(WaitRequests(30));
  EXPECT_EQ(session->Close(), "");
  const std::vector<uint8_t> read = ReadBytes(*log, handshakeCalls);
  ASSERT_FALSE(read.empty());
  std::vector<uint8_t> expected = Header();
  expected.insert(expected.end(), read.begin(), read.end());
  EXPECT_EQ(Inflated(dir / "c.qird"), expected);
  const auto calls = log->Calls();
  for (size_t i = handshakeCalls; i < calls.size(); ++i)
    if (calls[i].kind == qir::sim::SimCall::Kind::Read && calls[i].result > 0) {
      EXPECT_EQ(calls[i].result % 8, 5) << calls[i].result;
    }
}

struct TScriptedCapture {
  std::vector<std::string> lines;
  std::vector<uint8_t> content;  // the .qird's, inflated
  std::string breaks;            // what the capture says of replies out of step
};

// Every line queued and the file, for the scripted box's replies.
TScriptedCapture CaptureScript(test::DebugScript script, const std::string& path,
                               bool allLines = true) {
  while (TakeDebugLine()) {
  }
  test::ScriptedDebugBox box(std::move(script));
  TDebugSession session([&](const DeviceEntry&) { return box.Channel(); });
  NoPump host;
  EXPECT_TRUE(session.Open("A1B2C3", host));
  EXPECT_TRUE(session.StartCapture(path, 0, allLines));
  EXPECT_TRUE(test::WaitFor([&] { return box.AllServed(); }));
  TScriptedCapture out;
  if (session.Thread())
    out.breaks = TReplyBreakNotices().Take(*session.Thread(), true).value_or("");
  EXPECT_EQ(session.Close(), "");
  while (std::optional<std::string> line = TakeDebugLine()) out.lines.push_back(*line);
  out.content = Inflated(path);
  return out;
}

// A serial read returns what has arrived of a reply: the text is the same
// as from whole replies, and the file, which holds the bytes as read, the
// same byte for byte.
TEST(DebugCaptureSplitReads, SameLinesAndSameFileAsWholeReplies) {
  test::TempDir dir;
  const test::TextStream text(4 * 512);
  const auto replies = test::Cut(text.bytes, test::PiecesOf(text.bytes.size(), {4096}));
  const TScriptedCapture whole = CaptureScript({replies}, dir / "whole.qird");
  EXPECT_EQ(whole.lines, text.lines);
  EXPECT_EQ(whole.breaks, "");
  std::vector<uint8_t> content = DebugFileHeader(std::string("A1B2C3\0", 7), 0x0001, 4, 0);
  content.insert(content.end(), text.bytes.begin(), text.bytes.end());
  EXPECT_EQ(whole.content, content);
  for (const std::vector<size_t>& reads : std::vector<std::vector<size_t>>{
           {4095, 1}, {1, 4095}, {3, 4093}, {4093, 7, 4096, 12}, {100}}) {
    const TScriptedCapture split =
        CaptureScript({replies, reads, /*serial=*/true}, dir / "split.qird");
    EXPECT_EQ(split.lines, text.lines) << "reads of " << reads.front();
    EXPECT_EQ(split.content, content) << "reads of " << reads.front();
    EXPECT_EQ(split.breaks, "") << "reads of " << reads.front();
  }
}

// A reply of odd length gives no text; the replies after it decode as usual.
TEST(DebugCaptureReplies, OddReplyGivesNoTextAndTheNextOnesDecode) {
  test::TempDir dir;
  struct Case {
    const char* name;
    test::DebugScript script;
  };
  const Case cases[] = {
      {"Usb", {test::FiveReports()}},
      {"SerialWhole", {test::FiveReports(), {}, true}},
      {"SerialInPieces", {test::FiveReports(), {3, 1000}, true}},
  };
  for (const Case& c : cases) {
    const TScriptedCapture got = CaptureScript(c.script, dir / "five.qird", false);
    EXPECT_EQ(got.lines, test::kFiveReportsShown) << c.name;
    // The first reply is 9 groups.
    EXPECT_EQ(got.breaks.substr(0, got.breaks.find('(')), "Reply out of step at data byte 72 ")
        << c.name;
    EXPECT_NE(got.breaks.find(": 76 bytes, not whole groups of four words; no text from it"),
              std::string::npos)
        << got.breaks;
  }
}

// The five reports through the serial port's own code, on a pseudo-terminal.
TEST(DebugCaptureReplies, OddReplyOnAPseudoTerminal) {
  test::TempPrefix prefix;
  test::PtyScriptedBox box(prefix.Path().string(), 9, test::FiveReports());
  while (TakeDebugLine()) {
  }
  TDebugSession session;
  NoPump host;
  ASSERT_TRUE(session.Open(box.Entry(), host));
  ASSERT_TRUE(session.StartCapture(prefix / "five.qird", 0, false));
  EXPECT_TRUE(test::WaitFor([&] { return box.AllServed(); }));
  const std::string breaks = TReplyBreakNotices().Take(*session.Thread(), true).value_or("");
  EXPECT_EQ(session.Close(), "");
  std::vector<std::string> lines;
  while (std::optional<std::string> line = TakeDebugLine()) lines.push_back(*line);
  EXPECT_EQ(lines, test::kFiveReportsShown);
  EXPECT_EQ(breaks.substr(0, breaks.find('(')), "Reply out of step at data byte 72 ");
  std::vector<uint8_t> content = DebugFileHeader(std::string("A1B2C3\0", 7), 0x0001, 4, 0);
  for (const auto& reply : test::FiveReports())
    content.insert(content.end(), reply.begin(), reply.end());
  EXPECT_EQ(Inflated(prefix / "five.qird"), content);
}

// Interleaved replies must hold whole rounds through the lines: one that
// does not is told, and a reply cut between whole rounds is not.
TEST(DebugCaptureReplies, ReplyOfPartRoundsIsTold) {
  test::TempDir dir;
  const test::TextStream text(4 * 512);
  // Rounds of 4 groups; the second and third replies are 2 groups short of
  // whole rounds, so the file's rounds are back in step after them.
  const std::vector<size_t> sizes = {4096, 4096 - 16, 4096 - 16, 4096, 32};
  struct Case {
    const char* name;
    std::vector<size_t> reads;
    bool serial;
  };
  for (const Case& c : {Case{"Usb", {}, false}, Case{"SerialCutInRounds", {1024 + 7}, true}}) {
    test::DebugScript script(test::Cut(text.bytes, sizes), c.reads, c.serial);
    script.interleave = 1;
    const TScriptedCapture got = CaptureScript(script, dir / "rounds.qird");
    // Whole groups all the same: the text is whole.
    EXPECT_EQ(got.lines, text.lines) << c.name;
    EXPECT_EQ(got.breaks.substr(0, got.breaks.find('(')),
              "2 replies out of step, the first at data byte 4096 ")
        << c.name;
    EXPECT_NE(got.breaks.find(": 4080 bytes, not whole rounds through the 4 lines; a decode of the "
                              "file puts the lines out of turn from there."),
              std::string::npos)
        << c.name << ": " << got.breaks;
  }
}

TEST_F(DebugCapture, CallerReportsReachTheQueueByTheLineRule) {
  config.debug.burst = true;
  Make();
  OpenAndStart("A1B2C3", 1);
  const uint64_t now = qir::sim::SimNow();
  box->ReportCaller(1, "111", now);
  box->ReportCaller(2, "222", now);
  std::vector<std::string> lines;
  ASSERT_TRUE(test::WaitFor([&] {
    for (std::string l = PopDebugLine(); !l.empty(); l = PopDebugLine()) lines.push_back(l);
    return !lines.empty();
  }));
  EXPECT_EQ(session->Close(), "");
  EXPECT_EQ(lines, std::vector<std::string>{"L2C222@"});
}

// The serial kind waits 5 ms before each read, the USB kind not at all.
TEST_F(DebugCapture, SerialChannelPausesBeforeEachRead) {
  Make(qir::sim::SimFlavour::Serial);
  OpenAndStart("A1B2C3 [COM7]");
  ASSERT_TRUE(WaitRequests(20));
  session->Close();
  const auto calls = log->Calls();
  int checked = 0;
  for (size_t i = handshakeCalls + 1; i < calls.size(); ++i)
    if (calls[i].kind == qir::sim::SimCall::Kind::Read &&
        calls[i - 1].kind == qir::sim::SimCall::Kind::Write) {
      EXPECT_GE(calls[i].time - calls[i - 1].time, 5u);
      ++checked;
    }
  EXPECT_GE(checked, 10);
}

struct EntryCase {
  const char* name;
  std::string entry;
  std::string opened;  // the name Open got
  int32_t timeout;
  std::string deviceName;  // with its final 0
};

class DebugEntries : public ::testing::TestWithParam<EntryCase> {};

TEST_P(DebugEntries, ChannelAndDeviceNameByTheEntryRule) {
  const EntryCase& c = GetParam();
  qir::sim::BoxConfig config;
  config.instanceId = "ABC";
  qir::sim::BoxModel box(config);
  auto log = std::make_shared<qir::sim::SimCallLog>();
  bool serial = false;
  TDebugSession session([&](const DeviceEntry& e) {
    serial = e.serial;
    return std::make_unique<qir::sim::SimChannel>(
        box, e.serial ? qir::sim::SimFlavour::Serial : qir::sim::SimFlavour::Usb, log);
  });
  NoPump host;
  session.Open(c.entry, host);
  const auto opens = log->Calls(qir::sim::SimCall::Kind::Open);
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(opens[0].name, c.opened);
  EXPECT_EQ(opens[0].rate, 2000000);
  EXPECT_EQ(opens[0].timeout, c.timeout);
  EXPECT_EQ(serial, c.timeout == 0);
  EXPECT_EQ(session.DeviceName, c.deviceName);
  EXPECT_EQ(session.DeviceEntry, c.opened);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DebugEntries,
    ::testing::Values(EntryCase{"Serial", "ABC [COM7]", "COM7", 0, std::string("ABC\0", 4)},
                      EntryCase{"UsbUntrimmed", " ABC ", " ABC ", 300, std::string("ABC\0", 4)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DebugSessionStart, FileThatCannotBeCreatedClosesTheChannel) {
  qir::sim::BoxModel box(qir::sim::BoxConfig{});
  auto log = std::make_shared<qir::sim::SimCallLog>();
  TDebugSession session([&](const DeviceEntry&) {
    return std::make_unique<qir::sim::SimChannel>(box, qir::sim::SimFlavour::Usb, log);
  });
  NoPump host;
  ASSERT_TRUE(session.Open("A1B2C3", host));
  platform::Error error;
  EXPECT_FALSE(session.StartCapture("/nonexistent-folder/c.qird", 0, false, &error));
  EXPECT_EQ(error.kind, platform::ErrorKind::NotFound);
  EXPECT_EQ(CannotCreateText("/nonexistent-folder/c.qird", error),
            "Cannot create file /nonexistent-folder/c.qird: No such file or directory");
  EXPECT_FALSE(session.Thread());
  EXPECT_EQ(log->Calls(qir::sim::SimCall::Kind::Close).size(), 1u);
}

}  // namespace
