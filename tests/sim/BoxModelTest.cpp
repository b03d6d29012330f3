#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "BoxCommands.h"
#include "BoxModel.h"
#include "FirmwareImage.h"
#include "QirSettings.h"

namespace box = qir::box;
using qir::sim::BoxConfig;
using qir::sim::BoxFault;
using qir::sim::BoxMode;
using qir::sim::BoxModel;

namespace {

using Bytes = std::vector<uint8_t>;

// Drives a box the way a host would, with its own millisecond clock.
struct Host {
  explicit Host(BoxConfig c = {}) : box(std::move(c)) {}

  void Open(uint32_t rate) { box.LineOpened(rate, now); }
  void Close() { box.LineClosed(now); }
  void Write(const Bytes& b) { box.Receive(b.data(), b.size(), now); }
  void Write(const std::string& s) { Write(Bytes(s.begin(), s.end())); }
  void Wait(uint64_t ms) { now += ms; }
  // What the box has sent by 10 ms from now.
  Bytes Read() {
    Wait(10);
    Bytes out(4096);
    out.resize(box.TakeOutput(out.data(), out.size(), now));
    return out;
  }
  std::string ReadText() {
    Bytes b = Read();
    return std::string(b.begin(), b.end());
  }
  // Mode request, then waiting until the box is back.
  void EnterUpdateMode() {
    Open(qir::sim::kUpdateModeRate);
    Wait(200);
    Close();
    Wait(box.Config().dropMs + 1);
  }

  BoxModel box;
  uint64_t now = 1000;
};

BoxConfig WithProtocol(int protocol) {
  BoxConfig c;
  c.protocol = protocol;
  return c;
}

TEST(BoxModelCommands, AnswersOnlyAtTheProtocolSpeed) {
  const std::string marker = qir::Settings().identMarker;
  struct Case {
    int protocol;
    uint32_t rate;
    const char* command;
    std::string answer;  // empty: the box says nothing
  };
  const Case cases[] = {
      {2, 115200, "@", marker + " Version:QIR-4L 1.20\r\n"},
      {2, 115200, "#P?@", "Protocol:2\r\n"},
      {3, 115200, "#P?@", "Protocol:3\r\n"},
      {5, 115200, "#P?@", "Protocol:5\r\n"},
      {box::kProtocolAutomatic, 115200, "#P?@", "Protocol:A\r\n"},
      {1, 1200, "#P?@", "Protocol:1\r\n"},
      {1, 1200, "#L?@", "#L?@ QIR-4LINE\r\n"},
      {1, 115200, "@", ""},
      {1, 9600, "#P?@", ""},
      {2, 1200, "@", ""},
      {3, 57600, "#L?@", ""},
      {2, 115200, "hello", ""},
      {2, 115200, "#X?@", ""},
      {2, 115200, "#P9@", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " at " + std::to_string(c.rate) + ", protocol " +
                 std::to_string(c.protocol));
    Host h(WithProtocol(c.protocol));
    h.Open(c.rate);
    h.Write(c.command);
    EXPECT_EQ(h.ReadText(), c.answer);
  }
}

TEST(BoxModelCommands, ModelAnswerGivesTheConfiguredLineCount) {
  for (int lines : {1, 2, 4, 8}) {
    BoxConfig c;
    c.lines = lines;
    Host h(c);
    h.Open(115200);
    h.Write(box::kModelQuery);
    EXPECT_EQ(box::ModelLineCount(h.ReadText()), lines);
  }
}

TEST(BoxModelCommands, CommandsSplitAcrossWrites) {
  struct Case {
    std::vector<std::string> writes;
    std::string answer;
  };
  const Case cases[] = {
      {{"#P", "?@"}, "Protocol:2\r\n"},
      {{"#", "P", "?", "@"}, "Protocol:2\r\n"},
      {{"#L?", "@"}, "#L?@ QIR-4LINE\r\n"},
      {{"xx#P?@#", "P?@"}, "Protocol:2\r\nProtocol:2\r\n"},
      {{"#P@", "#P?@"}, "Protocol:2\r\n"},
      {{"#P?"}, ""},
      {{"typed text", "@"}, qir::Settings().identMarker + " Version:QIR-4L 1.20\r\n"},
      {{"#P?x@"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.writes.front());
    Host h;
    h.Open(115200);
    for (const std::string& w : c.writes) h.Write(w);
    EXPECT_EQ(h.ReadText(), c.answer);
  }
}

TEST(BoxModelCommands, PartialCommandDoesNotSurviveARateChange) {
  Host h;
  h.Open(115200);
  h.Write("#P");
  h.box.LineRate(9600, h.now);
  h.box.LineRate(115200, h.now);
  h.Write("?@");
  EXPECT_EQ(h.ReadText().find("Protocol:"), std::string::npos);
}

TEST(BoxModelCommands, ProtocolChangeMovesTheBoxToItsNewSpeed) {
  Host h;
  h.Open(115200);
  h.Write("#P1@@");  // the "@" after the change was sent at the old speed
  EXPECT_EQ(h.ReadText(), "");
  h.Write("#P?@");
  EXPECT_EQ(h.ReadText(), "");
  h.Close();
  h.Open(1200);
  h.Write("#P?@");
  EXPECT_EQ(h.ReadText(), "Protocol:1\r\n");
  h.Write("#PA@");
  h.Close();
  h.Open(115200);
  h.Write("#P?@");
  EXPECT_EQ(h.ReadText(), "Protocol:A\r\n");
  EXPECT_EQ(h.box.Status(h.now).protocol, box::kProtocolAutomatic);
}

TEST(BoxModelCommands, RepliesComeAfterTheReplyDelay) {
  BoxConfig c;
  c.replyDelayMs = 5;
  Host h(c);
  h.Open(115200);
  h.Write("@");
  uint8_t b[64];
  EXPECT_EQ(h.box.NextOutputDue(), h.now + 5);
  EXPECT_EQ(h.box.TakeOutput(b, sizeof b, h.now + 4), 0u);
  EXPECT_GT(h.box.TakeOutput(b, sizeof b, h.now + 5), 0u);
  EXPECT_FALSE(h.box.NextOutputDue());
}

TEST(BoxModelCommands, OutputIsTakenInPiecesAndPurgeDropsOnlyArrivedBytes) {
  Host h;
  h.Open(115200);
  h.Write("#P?@");
  h.Wait(1);
  uint8_t b[4];
  ASSERT_EQ(h.box.TakeOutput(b, 4, h.now), 4u);
  EXPECT_EQ(std::string(b, b + 4), "Prot");
  h.Write("#L?@");  // due a millisecond from now
  h.box.DropOutput(h.now);
  EXPECT_EQ(h.ReadText(), "#L?@ QIR-4LINE\r\n");
}

TEST(BoxModelCommands, CallerReportsReachAnOpenLineAtTheBoxSpeed) {
  Host h;
  h.box.ReportCaller(3, "1234567890", h.now);  // line closed: nobody hears it
  h.Open(115200);
  h.box.ReportCaller(3, "1234567890", h.now);
  h.box.ReportCaller(5, "1234567890", h.now);  // a 4-line box has no line 5
  EXPECT_EQ(h.ReadText(), "L3C1234567890@\r\n");
  h.box.LineRate(1200, h.now);
  h.box.ReportCaller(1, "1234567890", h.now);
  EXPECT_EQ(h.ReadText(), "");
}

// ---- update mode ----

std::vector<Bytes> Records(const Bytes& image, size_t size) {
  std::vector<Bytes> out;
  for (size_t at = 0; at < image.size(); at += size)
    out.emplace_back(image.begin() + at, image.begin() + std::min(image.size(), at + size));
  return out;
}

Bytes Ack(const Bytes& payload) {
  uint16_t sum = qir::sim::RecordChecksum(payload.data(), payload.size());
  return {static_cast<uint8_t>(sum), static_cast<uint8_t>(sum >> 8)};
}

Bytes FirstReply(const Bytes& payload, const std::string& version, bool zero) {
  Bytes r = Ack(payload);
  r.insert(r.end(), version.begin(), version.end());
  if (zero) r.push_back(0);
  return r;
}

TEST(BoxModelUpdate, RecordChecksum) {
  struct Case {
    Bytes payload;
    uint16_t sum;
  };
  const Case cases[] = {
      {{}, 0},
      {{0x12}, 0},
      {{0x34, 0x12}, 0x1234},
      {{0x34, 0x12, 0x77}, 0x1234},
      {{0xFF, 0xFF, 0x02, 0x00}, 0x0001},
      {{0x01, 0x00, 0x01, 0x00, 0x01}, 2},
  };
  for (const Case& c : cases)
    EXPECT_EQ(qir::sim::RecordChecksum(c.payload.data(), c.payload.size()), c.sum);
}

TEST(BoxModelUpdate, ModeRequestDropsTheBoxAndItReturnsInUpdateMode) {
  struct Case {
    const char* name;
    bool rateSetAfterOpen;
  };
  for (const Case& c : {Case{"opened at the rate", false}, Case{"rate set while open", true}}) {
    SCOPED_TRACE(c.name);
    BoxConfig cfg;
    cfg.dropMs = 700;
    Host h(cfg);
    if (c.rateSetAfterOpen) {
      h.Open(115200);
      h.box.LineRate(qir::sim::kUpdateModeRate, h.now);
    } else {
      h.Open(qir::sim::kUpdateModeRate);
    }
    EXPECT_TRUE(h.box.Present(h.now));
    h.Close();
    uint64_t closed = h.now;
    EXPECT_FALSE(h.box.Present(closed));
    EXPECT_FALSE(h.box.Present(closed + 699));
    EXPECT_TRUE(h.box.Present(closed + 700));
    EXPECT_EQ(h.box.Status(closed + 700).mode, BoxMode::Update);
  }
}

TEST(BoxModelUpdate, OtherRatesAndOpenWithoutCloseLeaveTheModeAlone) {
  Host h;
  h.Open(qir::sim::kUpdateModeRate);
  h.Wait(5000);
  EXPECT_TRUE(h.box.Present(h.now));
  EXPECT_EQ(h.box.Status(h.now).mode, BoxMode::Normal);
  h.box.LineRate(2000000, h.now);
  h.Close();
  EXPECT_TRUE(h.box.Present(h.now));
  EXPECT_EQ(h.box.Status(h.now).mode, BoxMode::Normal);
}

TEST(BoxModelUpdate, CompleteImageIsAcknowledgedLoggedAndChangesTheVersion) {
  for (bool zero : {true, false}) {
    SCOPED_TRACE(zero ? "version with zero byte" : "version without zero byte");
    BoxConfig cfg;
    cfg.versionZero = zero;
    Host h(cfg);
    Bytes image = qir::sim::MakeFirmwareImage("QIR-4L 2.00", 1500);
    std::vector<Bytes> records = Records(image, 251);  // odd size: last byte not summed
    h.EnterUpdateMode();
    ASSERT_TRUE(h.box.Present(h.now));
    h.Open(qir::sim::kUpdateModeRate);
    h.Write(records[0]);
    EXPECT_EQ(h.Read(), FirstReply(records[0], "QIR-4L 1.20", zero));
    for (size_t i = 1; i < records.size(); ++i) {
      h.Write(records[i]);
      EXPECT_EQ(h.Read(), Ack(records[i])) << "record " << i;
    }
    EXPECT_EQ(h.box.Payloads(), records);
    EXPECT_EQ(h.box.Version(), "QIR-4L 2.00");

    // Leaves update mode at the close, dropping off once more.
    h.Close();
    EXPECT_FALSE(h.box.Present(h.now));
    h.Wait(cfg.dropMs);
    ASSERT_TRUE(h.box.Present(h.now));
    EXPECT_EQ(h.box.Status(h.now).mode, BoxMode::Normal);
    h.Open(115200);
    h.Write("@");
    EXPECT_NE(h.ReadText().find("QIR-4L 2.00"), std::string::npos);
    h.Close();

    // The next update's first reply carries the new version.
    h.EnterUpdateMode();
    h.Open(qir::sim::kUpdateModeRate);
    h.Write(records[0]);
    EXPECT_EQ(h.Read(), FirstReply(records[0], "QIR-4L 2.00", zero));
  }
}

TEST(BoxModelUpdate, DataThatIsNoImageIsAcknowledgedAndTheVersionStays) {
  struct Case {
    const char* name;
    Bytes data;
  };
  Bytes truncated = qir::sim::MakeFirmwareImage("QIR-4L 2.00", 1000);
  truncated.resize(truncated.size() - 1);
  Bytes noise(900);
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<uint8_t>(i * 7 + 3);
  const Case cases[] = {{"image one byte short", truncated}, {"no header", noise}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Host h;
    h.EnterUpdateMode();
    h.Open(qir::sim::kUpdateModeRate);
    std::vector<Bytes> records = Records(c.data, 128);
    for (size_t i = 0; i < records.size(); ++i) {
      h.Write(records[i]);
      Bytes reply = h.Read();
      ASSERT_GE(reply.size(), 2u);
      EXPECT_EQ(Bytes(reply.begin(), reply.begin() + 2), Ack(records[i]));
    }
    EXPECT_EQ(h.box.Version(), "QIR-4L 1.20");
    h.Close();
    EXPECT_TRUE(h.box.Present(h.now));
    EXPECT_EQ(h.box.Status(h.now).mode, BoxMode::Update);
  }
}

TEST(BoxModelUpdate, CommandsAreNotUnderstoodInUpdateMode) {
  Host h;
  h.EnterUpdateMode();
  h.Open(115200);
  h.Write("@");
  EXPECT_EQ(h.Read(), FirstReply({'@'}, "QIR-4L 1.20", true));
}

TEST(BoxModelUpdate, Faults) {
  using Kind = BoxFault::Kind;
  struct Case {
    const char* name;
    BoxFault fault;
    int record;  // the record whose reply differs
    Bytes (*expected)(const Bytes& payload, const Bytes& normal);
  };
  const Case cases[] = {
      {"short first reply",
       {Kind::ShortFirstReply, 0},
       0,
       [](const Bytes&, const Bytes& n) { return Bytes(n.begin(), n.begin() + 1); }},
      {"bad checksum at the first record",
       {Kind::BadChecksum, 0},
       0,
       [](const Bytes& p, const Bytes& n) {
         Bytes r = n;
         r[0] ^= 0x5A;
         r[1] ^= 0x5A;
         return r;
       }},
      {"bad checksum at record 2",
       {Kind::BadChecksum, 2},
       2,
       [](const Bytes&, const Bytes& n) {
         return Bytes{uint8_t(n[0] ^ 0x5A), uint8_t(n[1] ^ 0x5A)};
       }},
      {"long ack at record 1",
       {Kind::LongAck, 1},
       1,
       [](const Bytes&, const Bytes& n) {
         return Bytes{n[0], n[1], 0};
       }},
      {"silent at record 3",
       {Kind::Silent, 3},
       3,
       [](const Bytes&, const Bytes&) { return Bytes{}; }},
  };
  Bytes image = qir::sim::MakeFirmwareImage("QIR-4L 2.00", 700);
  std::vector<Bytes> records = Records(image, 160);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BoxConfig cfg;
    cfg.fault = c.fault;
    Host h(cfg);
    h.EnterUpdateMode();
    h.Open(qir::sim::kUpdateModeRate);
    for (int i = 0; i < static_cast<int>(records.size()); ++i) {
      const Bytes& p = records[i];
      Bytes normal = i == 0 ? FirstReply(p, "QIR-4L 1.20", true) : Ack(p);
      h.Write(p);
      EXPECT_EQ(h.Read(), i == c.record ? c.expected(p, normal) : normal) << "record " << i;
    }
    // The box still logs what it got.
    EXPECT_EQ(h.box.Payloads(), records);
  }
}

TEST(BoxModelUpdate, NoReturnFaultKeepsTheBoxAway) {
  BoxConfig cfg;
  cfg.fault = {BoxFault::Kind::NoReturn, 0};
  Host h(cfg);
  h.EnterUpdateMode();
  EXPECT_FALSE(h.box.Present(h.now));
  EXPECT_FALSE(h.box.Present(h.now + 3'600'000));
  h.Open(qir::sim::kUpdateModeRate);
  h.Write("data");
  EXPECT_TRUE(h.box.Payloads().empty());
}

TEST(BoxModelUpdate, ReopeningStartsAgainWithTheFirstRecord) {
  Host h;
  h.EnterUpdateMode();
  Bytes a = {1, 2, 3, 4}, b = {5, 6, 7, 8};
  h.Open(qir::sim::kUpdateModeRate);
  h.Write(a);
  h.Read();
  h.Close();
  h.Open(qir::sim::kUpdateModeRate);
  h.Write(b);
  EXPECT_EQ(h.Read(), FirstReply(b, "QIR-4L 1.20", true));
}

// ---- firmware image ----

// boxsim's daemon logs the payloads on every tick of its loop: a long day
// of updates must not make each tick copy the whole history again.
TEST(BoxModelUpdate, PayloadLogCopiesEachPayloadOnce) {
  Host h;
  h.EnterUpdateMode();
  h.Open(qir::sim::kUpdateModeRate);
  std::ostringstream log, expected;
  size_t logged = 0;
  uint64_t received = 0;
  for (int i = 0; i < 600; ++i) {
    const Bytes payload(static_cast<size_t>(40 + i % 7), static_cast<uint8_t>(i * 37));
    h.Write(payload);
    h.Read();
    received += payload.size();
    for (uint8_t b : payload) expected << "0123456789abcdef"[b >> 4] << "0123456789abcdef"[b & 15];
    expected << "\n";
    // A few idle ticks between writes, as the daemon's loop has.
    for (int tick = 0; tick < 3; ++tick) qir::sim::AppendPayloadLog(h.box, logged, log);
  }
  EXPECT_EQ(logged, 600u);
  EXPECT_EQ(log.str(), expected.str());
  EXPECT_EQ(h.box.PayloadBytesCopied(), received);
  // The full history is still there for whoever asks for it.
  EXPECT_EQ(h.box.Payloads().size(), 600u);
}

TEST(FirmwareImage, HeaderRoundTripAndBrokenHeaders) {
  Bytes image = qir::sim::MakeFirmwareImage("V 3.1", 100);
  qir::sim::FirmwareHeader h;
  ASSERT_EQ(qir::sim::ParseFirmwareHeader(image.data(), image.size(), h),
            qir::sim::HeaderState::Valid);
  EXPECT_EQ(h.version, "V 3.1");
  EXPECT_EQ(h.imageLength, image.size());
  EXPECT_EQ(h.headerSize, image.size() - 100);
  for (size_t cut = 0; cut < h.headerSize; ++cut)
    EXPECT_EQ(qir::sim::ParseFirmwareHeader(image.data(), cut, h), qir::sim::HeaderState::NeedMore)
        << cut;

  struct Case {
    const char* name;
    size_t at;
    uint8_t value;
  };
  const Case broken[] = {{"magic", 1, 'x'},
                         {"empty version", 4, 0},
                         {"version too long", 4, 100},
                         {"zero in version", 6, 0},
                         {"length below header", 13, 0}};
  for (const Case& c : broken) {
    SCOPED_TRACE(c.name);
    Bytes bad = image;
    bad[c.at] = c.value;
    if (c.at == 13) bad[10] = bad[11] = bad[12] = 0;
    EXPECT_EQ(qir::sim::ParseFirmwareHeader(bad.data(), bad.size(), h),
              qir::sim::HeaderState::Invalid);
  }
  EXPECT_THROW(qir::sim::MakeFirmwareImage("", 10), std::invalid_argument);
  EXPECT_THROW(qir::sim::MakeFirmwareImage(std::string(100, 'v'), 10), std::invalid_argument);
  EXPECT_THROW(qir::sim::MakeFirmwareImage(std::string("a\0b", 3), 10), std::invalid_argument);
}

}  // namespace
