// The switcher's sequence on a scripted line: which speeds are opened, what
// is sent, and what the answers make of it.
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "ProtocolSwitch.h"

namespace box = qir::box;

namespace {

constexpr char kMarker[] = "TestBoxMark";

// Answers each sent text at the speed it was sent with the batches the
// script holds for that pair; "open:N" and "send:T" record the calls.
class ScriptedLine : public box::ISwitchLine {
 public:
  std::map<std::pair<uint32_t, std::string>, std::vector<std::string>> answers;
  std::vector<uint32_t> failOpenAt;
  std::vector<std::string> calls;

  bool Open(uint32_t speed) override {
    calls.push_back("open:" + std::to_string(speed));
    speed_ = speed;
    for (uint32_t s : failOpenAt)
      if (s == speed) return false;
    return true;
  }
  bool Send(std::string_view text) override {
    calls.push_back("send:" + std::string(text));
    auto it = answers.find({speed_, std::string(text)});
    if (it != answers.end()) pending_.insert(pending_.end(), it->second.begin(), it->second.end());
    return true;
  }
  std::string Receive(uint32_t) override {
    if (pending_.empty()) return {};
    std::string b = pending_.front();
    pending_.pop_front();
    return b;
  }

 private:
  uint32_t speed_ = 0;
  std::deque<std::string> pending_;
};

using Calls = std::vector<std::string>;

TEST(ProtocolSwitch, SearchSpeedsAndWhatIsSent) {
  struct Case {
    const char* name;
    uint32_t answersAt;  // 0: nobody answers
    std::vector<uint32_t> failOpenAt;
    bool found;
    uint32_t speed;
    Calls calls;
  };
  const Case cases[] = {
      {"protocol 1 box", 1200, {}, true, 1200, {"open:1200", "send:@"}},
      {"fast box", 115200, {}, true, 115200, {"open:1200", "send:@", "open:115200", "send:@"}},
      {"nobody", 0, {}, false, 0, {"open:1200", "send:@", "open:115200", "send:@"}},
      {"port missing", 1200, {1200}, false, 0, {"open:1200"}},
      {"fast open fails", 115200, {115200}, false, 0, {"open:1200", "send:@", "open:115200"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedLine line;
    line.failOpenAt = c.failOpenAt;
    if (c.answersAt)
      line.answers[{c.answersAt, "@"}] = {"junk ", std::string(kMarker).substr(0, 4),
                                          std::string(kMarker).substr(4) + " Version:1\r\n"};
    std::string buffer = "left over";
    box::SwitchResult r = box::FindBox(line, buffer, kMarker);
    EXPECT_EQ(r.ok, c.found);
    EXPECT_EQ(r.speed, c.speed);
    EXPECT_EQ(line.calls, c.calls);
  }
}

TEST(ProtocolSwitch, QueryAndChange) {
  ScriptedLine line;
  line.answers[{115200, "#P?@"}] = {"Proto", "col:2\r\n"};
  line.answers[{1200, "#P?@"}] = {"Protocol: 1\r\n"};
  std::string buffer = "Protocol:";  // a query starts afresh
  box::SwitchResult q = box::QueryProtocol(line, buffer, kMarker);
  EXPECT_FALSE(q.ok);  // no speed opened yet: no answer
  line.Open(115200);
  q = box::QueryProtocol(line, buffer, kMarker);
  EXPECT_TRUE(q.ok);
  EXPECT_EQ(q.protocol, 2);

  line.calls.clear();
  box::SwitchResult c = box::ChangeProtocol(line, buffer, kMarker, 1);
  EXPECT_TRUE(c.ok);
  EXPECT_EQ(c.speed, 1200u);
  EXPECT_EQ(c.protocol, 1);
  EXPECT_EQ(line.calls, (Calls{"send:#P1@", "open:1200", "send:#P?@"}));

  // A box that stays where it was does not confirm the change.
  line.calls.clear();
  line.answers[{115200, "#P?@"}] = {"Protocol:2"};
  c = box::ChangeProtocol(line, buffer, kMarker, 3);
  EXPECT_FALSE(c.ok);
  EXPECT_EQ(c.protocol, 2);
  EXPECT_EQ(line.calls, (Calls{"send:#P3@", "open:115200", "send:#P?@"}));

  line.calls.clear();
  EXPECT_FALSE(box::ChangeProtocol(line, buffer, kMarker, 5).ok);
  EXPECT_TRUE(line.calls.empty());
}

TEST(ProtocolSwitch, ItemsAndProtocols) {
  const int protocolOf[] = {0, 1, 2, 3, 0};  // items -1 .. 3
  for (int item = -1; item <= 3; ++item) {
    SCOPED_TRACE(item);
    EXPECT_EQ(box::ProtocolOfItem(item), protocolOf[item + 1]);
    if (protocolOf[item + 1]) {
      EXPECT_EQ(box::ItemOfProtocol(protocolOf[item + 1]), item);
    }
  }
  EXPECT_EQ(box::ItemOfProtocol(5), -1);
  EXPECT_EQ(box::ItemOfProtocol(0), -1);
}

}  // namespace
