#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BoxCommands.h"

namespace box = qir::box;

namespace {

// Not the product's marker: the recognisers take it as a parameter.
constexpr char kMarker[] = "TestBoxMark";

TEST(BoxCommands, ProtocolsCommandsAndSpeeds) {
  struct Case {
    int protocol;
    const char* command;
    uint32_t speed;
  };
  const Case cases[] = {
      {1, box::kProtocol1, 1200},
      {2, box::kProtocol2, 115200},
      {3, box::kProtocol3, 115200},
      {5, box::kProtocol5, 115200},
      {box::kProtocolAutomatic, box::kProtocolAuto, 115200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.protocol);
    EXPECT_TRUE(box::IsProtocol(c.protocol));
    EXPECT_EQ(box::SetProtocolCommand(c.protocol), c.command);
    EXPECT_EQ(box::SpeedOfProtocol(c.protocol), c.speed);
    EXPECT_EQ(box::ProtocolFromChar(box::ProtocolChar(c.protocol)), c.protocol);
  }
  for (int bad : {-1, 4, 6, 9, 65}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(box::IsProtocol(bad));
    EXPECT_EQ(box::SetProtocolCommand(bad), "");
    EXPECT_EQ(box::SpeedOfProtocol(bad), 0u);
  }
  EXPECT_EQ(box::ProtocolFromChar('a'), -1);
  EXPECT_EQ(box::ProtocolFromChar('?'), -1);
}

TEST(BoxCommands, FilterKeepsExactlyItsCharacterSet) {
  std::string kept;
  for (int b = 0; b < 256; ++b)
    if (box::KeptByFilter(static_cast<uint8_t>(b))) kept.push_back(static_cast<char>(b));
  EXPECT_EQ(kept, "#.0123456789:=?@ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  EXPECT_EQ(box::FilterReceived(std::string("Pro to\r\ncol:\x00\xff"
                                            "1!",
                                            16)),
            "Protocol:1");
}

TEST(BoxCommands, ReplyBufferRecognition) {
  struct Case {
    const char* name;
    std::vector<std::string> batches;  // the last batch's event is checked
    box::ReplyEvent event;
    std::string bufferAfter;
  };
  const std::string marker = kMarker;
  const Case cases[] = {
      {"marker", {"xx " + marker + " v1.0\r\n"}, box::ReplyEvent::Identified, ""},
      {"protocol 1", {"Protocol:1\r\n"}, box::ReplyEvent::Protocol1, ""},
      {"protocol 2", {"Protocol:2"}, box::ReplyEvent::Protocol2, ""},
      {"protocol 3", {"Protocol:3"}, box::ReplyEvent::Protocol3, ""},
      {"space after colon", {"Protocol: 2"}, box::ReplyEvent::Protocol2, ""},
      {"lower case", {"protocol:2"}, box::ReplyEvent::None, "protocol:2"},
      {"no colon", {"Protocol2"}, box::ReplyEvent::None, "Protocol2"},
      {"protocol 5 unknown", {"Protocol:5"}, box::ReplyEvent::None, "Protocol:5"},
      {"marker and protocol in one batch",
       {marker + "\r\nProtocol:1\r\n"},
       box::ReplyEvent::Identified,
       ""},
      {"split over batches, last part", {"Proto", "col:", "3"}, box::ReplyEvent::Protocol3, ""},
      {"split over batches, not yet", {"Proto", "col:"}, box::ReplyEvent::None, "Protocol:"},
      {"marker split by line break",
       {marker.substr(0, 4) + "\r\n" + marker.substr(4)},
       box::ReplyEvent::Identified,
       ""},
      {"first protocol hit wins", {"Protocol:3Protocol:1"}, box::ReplyEvent::Protocol1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string buffer;
    box::ReplyEvent last = box::ReplyEvent::None;
    for (const std::string& b : c.batches) last = box::ReceiveBatch(buffer, b, marker);
    EXPECT_EQ(last, c.event);
    EXPECT_EQ(buffer, c.bufferAfter);
  }
}

TEST(BoxCommands, MarkerAndProtocolInOneBatchLosesTheProtocol) {
  std::string buffer;
  EXPECT_EQ(box::ReceiveBatch(buffer, std::string(kMarker) + "Protocol:2", kMarker),
            box::ReplyEvent::Identified);
  // The protocol answer went with the emptied buffer; nothing is left to match.
  EXPECT_EQ(box::ReceiveBatch(buffer, "", kMarker), box::ReplyEvent::None);
  EXPECT_EQ(box::ProtocolOfEvent(box::ReplyEvent::Protocol2), 2);
  EXPECT_EQ(box::ProtocolOfEvent(box::ReplyEvent::Identified), 0);
}

// The batch tests look only at what the new characters can complete; the
// whole-buffer search must give the same events and leave the same buffer.
TEST(BoxCommands, BatchTestsMatchTheWholeBufferSearch) {
  const std::string m = kMarker;
  const std::string longJunk(100000, 'x');
  const std::vector<std::vector<std::string>> runs = {
      {"Proto", "col:", "2"},
      {"P", "r", "o", "t", "o", "c", "o", "l", ":", "3"},
      {longJunk, "Protocol:1"},
      {longJunk + "Protoc", "ol:1"},
      {"Protocol", longJunk, ":1"},
      {m.substr(0, 1), m.substr(1, 5), m.substr(6)},
      {"Protocol:", m, "2"},
      {"Protocol:2" + m.substr(0, 3), m.substr(3)},
      {m + "Protocol:2", "", "Protocol:", "3"},
      {"Protocol:3Protocol:1", "Protocol:2"},
      {"Protocol:33", "3Protocol:"},
      {"\r\n", " ", "\x01"},
      {"Protocol:4", "Protocol:5", ":2", "Protocol:2"},
      {longJunk, longJunk, m.substr(0, 2), m.substr(2)},
  };
  for (const auto& run : runs) {
    std::string incremental, whole;
    for (size_t i = 0; i < run.size(); ++i) {
      SCOPED_TRACE(testing::Message()
                   << "run starting \"" << run.front().substr(0, 12) << "\", batch " << i);
      box::ReplyEvent a = box::ReceiveBatch(incremental, run[i], kMarker);
      whole += box::FilterReceived(run[i]);
      box::ReplyEvent b = box::TestReplyBuffer(whole, kMarker);
      EXPECT_EQ(a, b);
      EXPECT_EQ(incremental, whole);
    }
  }
}

TEST(BoxCommands, AnAlreadyTestedPrefixIsNotSearchedAgain) {
  // The caller vouches for the first characters; a match inside them alone
  // is not the new batch's.
  std::string buffer = "Protocol:2xyz";
  EXPECT_EQ(box::TestReplyBuffer(buffer, kMarker, buffer.size()), box::ReplyEvent::None);
  // One that ends in the new part counts, however far back it starts.
  buffer = "Protocol:";
  buffer += "3";
  EXPECT_EQ(box::TestReplyBuffer(buffer, kMarker, 9), box::ReplyEvent::Protocol3);
}

TEST(BoxCommands, ModelLineCount) {
  struct Case {
    const char* log;
    int lines;
  };
  const Case cases[] = {
      {"#L?@ QIR-4LINE\r\n", 4},
      {"#L?@8LINE", 8},
      {"junk #L?@\r\nModel 1LINE", 1},
      {"#L?@ 9LINE", 9},
      {"#L?@ 0LINE", 0},
      {"#L?@ 4 LINE", 0},
      {"4LINE #L?@", 0},
      {"4LINE #L?@ 2LINE", 2},
      {"#L?@ QIR 4line", 0},
      {"#L?@ no count", 0},
      {"QIR-4LINE", 0},
      {"", 0},
      {"#L?@LINE", 0},
      {"#L?@ 3LINE 5LINE #L?@ 6LINE", 3},
      {"#l?@ 4LINE", 0},
      // The first "LINE" after the query decides, even when a later one would count.
      {"#L?@ xLINE 4LINE", 0},
      {"#L?@ QIR-4LINE 8LINE", 4},
      {"#L?@ \xb4LINE", 0},
      {"#L?@ 4LINES", 4},
      {"#L?#L?@ 6LINE", 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log);
    EXPECT_EQ(box::ModelLineCount(c.log), c.lines);
  }
  // The log holds whatever the box sent, zero bytes too.
  EXPECT_EQ(box::ModelLineCount(std::string("\0#L?@\0 5LINE", 12)), 5);
}

TEST(BoxCommands, CallerReports) {
  EXPECT_EQ(box::CallerReport(3, box::kTestNumber), "L3C1234567890@");
  const std::string log = "xxL1C1234567890@\r\nL3C1234567890@L8C1234567890@ L2C123456789@";
  const bool expected[] = {true, false, true, false, false, false, false, true};
  for (int line = 1; line <= 8; ++line) {
    SCOPED_TRACE(line);
    EXPECT_EQ(box::HasCallerReport(log, line), expected[line - 1]);
  }
  EXPECT_FALSE(box::HasCallerReport("l1c1234567890@", 1));
  EXPECT_FALSE(box::HasCallerReport("L1C1234567890", 1));
  EXPECT_FALSE(box::HasCallerReport("L1C 1234567890@", 1));
  EXPECT_TRUE(box::HasCallerReport(std::string("\0\xffL4C1234567890@\x80", 17), 4));
  EXPECT_TRUE(box::HasCallerReport(log, 2, "123456789"));
}

}  // namespace
