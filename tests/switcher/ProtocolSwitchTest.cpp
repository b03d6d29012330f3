// The switcher's sequence, as the window and the console tool both run it,
// in virtual time against a scripted box: what is opened and sent when,
// which timers run, what the answers make of it and what the user is told.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "ProtocolSwitch.h"
#include "SwitcherTexts.h"

namespace box = qir::box;

namespace {

constexpr char kMarker[] = "TestBoxMark";
using Calls = std::vector<std::string>;

std::string NameOf(const char* text) {
  const std::map<std::string, std::string> names = {
      {box::kTextNoSerialPort, "no serial port"}, {box::kTextNoConnection, "no connection"},
      {box::kTextIdentified, "identified"},       {box::kTextProtocol1, "protocol 1"},
      {box::kTextProtocol2, "protocol 2"},        {box::kTextProtocol3, "protocol 3"},
  };
  auto it = names.find(text);
  return it != names.end() ? it->second : text;
}

// The sequence's driver in virtual time. Each call is kept as "TIME WHAT";
// a text sent at a speed is answered after a delay with the batches the
// script holds for that pair, wherever the line has gone since.
class ScriptedDriver : public box::ISwitchDriver {
 public:
  struct Answer {
    uint32_t delayMs;
    std::vector<std::string> batches;
  };
  std::map<std::pair<uint32_t, std::string>, Answer> answers;
  std::set<uint32_t> failOpenAt;
  bool failSend = false;
  bool failReopen = false;
  int item = -1;  // the user's choice, and where answers show
  std::string log;
  std::vector<std::string> ports = {"none shown"};
  Calls calls;
  box::TSwitchSequence sequence{*this, kMarker};

  // Lets `ms` pass: arrivals and timers in the order of their times, an
  // arrival before a timer of the same moment.
  void Wait(uint32_t ms) {
    const uint32_t until = now_ + ms;
    for (box::SwitchTimer due;;) {
      const uint32_t timerAt = now_ + timers_.MsToNext(now_, until - now_);
      const uint32_t arrivalAt = arrivals_.empty() ? until : arrivals_.begin()->first;
      if (arrivalAt <= timerAt && !arrivals_.empty() && arrivalAt <= until) {
        now_ = arrivalAt;
        const std::string batch = arrivals_.begin()->second;
        arrivals_.erase(arrivals_.begin());
        sequence.Received(batch);
      } else if (timers_.TakeDue(now_ = timerAt, due)) {
        sequence.Expired(due);
      } else if (now_ >= until) {
        return;
      }
    }
  }

 private:
  void Record(const std::string& what) { calls.push_back(std::to_string(now_) + " " + what); }
  bool Outcome(const std::string& what, bool ok) {
    Record(what + (ok ? "" : " fails"));
    return ok;
  }

  bool OpenAt(uint32_t speed) override {
    if (!Outcome("open " + std::to_string(speed), !failOpenAt.count(speed))) return false;
    open_ = true;
    speed_ = speed;
    return true;
  }
  bool Reopen(uint32_t speed) override {
    open_ = !failReopen;
    speed_ = speed;
    return Outcome("reopen " + std::to_string(speed), open_);
  }
  bool IsOpen() override { return open_; }
  bool Send(std::string_view text) override {
    const std::string t(text);
    if (!Outcome("send " + t, open_ && !failSend)) return false;
    auto it = answers.find({speed_, t});
    if (it == answers.end()) return true;
    for (const std::string& b : it->second.batches)
      arrivals_.insert({now_ + it->second.delayMs, b});
    return true;
  }
  void ShowLineError() override { Record("line error"); }
  void StartTimer(box::SwitchTimer timer, uint32_t ms) override {
    Record("start " + std::to_string(ms));
    timers_.Start(timer, ms, now_);
  }
  void ShowPortList(const std::vector<std::string>& p) override { ports = p; }
  void ShowMessage(const char* text) override { Record("message " + NameOf(text)); }
  void AppendToLog(std::string_view kept) override { log += kept; }
  void AddLogLine(const char* line) override {
    Record("line " + NameOf(line));
    log += "|";
  }
  int SelectedItem() override { return item; }
  void SelectItem(int i) override { item = i; }

  uint32_t now_ = 0;
  bool open_ = false;
  uint32_t speed_ = 0;
  box::TSwitchClock timers_;
  std::multimap<uint32_t, std::string> arrivals_;
};

const std::string kIdentifyAnswer = std::string(kMarker) + " Version:1\r\n";

TEST(ProtocolSwitch, Search) {
  struct Case {
    const char* name;
    uint32_t answersAt;  // 0: nobody answers
    uint32_t delayMs;
    std::set<uint32_t> failOpenAt;
    bool failSend;
    bool found;
    Calls calls;
  };
  // clang-format off
  const Case cases[] = {
      {"protocol 1 box",
       1200, 20, {}, false, true,
       {"0 open 1200", "0 send @", "0 start 500", "20 line identified", "500 start 1000"}},
      {"protocol 1 box, 485 ms after the first @",
       1200, 485, {}, false, true,
       {"0 open 1200", "0 send @", "0 start 500", "485 line identified", "500 start 1000"}},
      {"fast box",
       115200, 20, {}, false, true,
       {"0 open 1200", "0 send @", "0 start 500", "500 open 115200", "500 send @",
        "500 start 1000", "520 line identified"}},
      {"fast box, 970 ms after the second @",
       115200, 970, {}, false, true,
       {"0 open 1200", "0 send @", "0 start 500", "500 open 115200", "500 send @",
        "500 start 1000", "1470 line identified"}},
      {"nobody: one message at the verdict",
       0, 0, {}, false, false,
       {"0 open 1200", "0 send @", "0 start 500", "500 open 115200", "500 send @",
        "500 start 1000", "1500 message no connection"}},
      {"the port does not open: the search ends",
       1200, 20, {1200}, false, false,
       {"0 open 1200 fails", "0 message no connection"}},
      {"@ does not go out", 1200, 20, {}, true, false,
       {"0 open 1200", "0 send @ fails", "0 message no connection"}},
      {"the fast speed fails: said at once and at the verdict",
       115200, 20, {115200}, false, false,
       {"0 open 1200", "0 send @", "0 start 500", "500 open 115200 fails", "500 start 1000",
        "500 message no connection", "1500 message no connection"}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedDriver d;
    d.failOpenAt = c.failOpenAt;
    d.failSend = c.failSend;
    if (c.answersAt)
      d.answers[{c.answersAt, "@"}] = {
          c.delayMs, {"junk ", kIdentifyAnswer.substr(0, 4), kIdentifyAnswer.substr(4)}};
    d.sequence.DeviceFound = true;
    d.sequence.ReplyBuffer = "left over";
    d.sequence.Search();
    d.Wait(3000);
    EXPECT_EQ(d.sequence.DeviceFound, c.found);
    EXPECT_EQ(d.calls, c.calls);
    if (c.found) {
      EXPECT_EQ(d.log, "junk" + std::string(kMarker) + "Version:1|");
    }
  }
}

TEST(ProtocolSwitch, AnswersAcrossBatches) {
  struct Case {
    const char* name;
    std::vector<std::string> batches;
    int item;  // where the answer shows; -1: nowhere
    Calls calls;
    std::string log;
    std::string buffer;  // what is left unmatched
  };
  // clang-format off
  const Case cases[] = {
      {"split and broken by blanks", {"Proto", "col: 2\r\n"}, 1, {"0 line protocol 2"},
       "Protocol:2|", ""},
      {"protocol 1", {"Protocol:1 "}, 0, {"0 line protocol 1"}, "Protocol:1|", ""},
      {"protocol 3", {"\x01Pro\x80tocol:3"}, 2, {"0 line protocol 3"}, "Protocol:3|", ""},
      {"marker and answer in one batch: only the marker",
       {kIdentifyAnswer + "Protocol:3\r\n"}, -1, {"0 line identified"},
       std::string(kMarker) + "Version:1Protocol:3|", ""},
      {"no answer yet", {"Protocol:", "4"}, -1, {}, "Protocol:4", "Protocol:4"},
      {"another box's marker", {"TestBoxMar", "X"}, -1, {}, "TestBoxMarX", "TestBoxMarX"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedDriver d;
    for (const std::string& b : c.batches) d.sequence.Received(b);
    EXPECT_EQ(d.item, c.item);
    EXPECT_EQ(d.calls, c.calls);
    EXPECT_EQ(d.log, c.log);
    EXPECT_EQ(d.sequence.ReplyBuffer, c.buffer);
  }
  // Split anywhere, the answer is recognised when its last character comes.
  const std::string answer = "Protocol:2";
  for (size_t cut = 1; cut < answer.size(); ++cut) {
    SCOPED_TRACE(cut);
    ScriptedDriver d;
    d.sequence.Received(answer.substr(0, cut));
    EXPECT_EQ(d.item, -1);
    d.sequence.Received(answer.substr(cut));
    EXPECT_EQ(d.item, 1);
  }
}

TEST(ProtocolSwitch, Query) {
  struct Case {
    const char* name;
    bool open;
    bool failSend;
    Calls calls;
  };
  // clang-format off
  const Case cases[] = {
      {"on an open port", true, false, {"0 open 115200", "0 send #P?@", "20 line protocol 2"}},
      {"on a closed port: nothing", false, false, {}},
      {"the send fails", true, true, {"0 open 115200", "0 send #P?@ fails", "0 line error"}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedDriver d;
    d.answers[{115200, "#P?@"}] = {20, {"Proto", "col:2\r\n"}};
    if (c.open) static_cast<box::ISwitchDriver&>(d).OpenAt(115200);
    d.failSend = c.failSend;
    d.sequence.ReplyBuffer = "Protocol:";  // a query starts afresh
    d.sequence.QueryProtocol();
    EXPECT_EQ(d.sequence.ReplyBuffer, "");
    d.Wait(2000);
    EXPECT_EQ(d.calls, c.calls);
  }
}

TEST(ProtocolSwitch, ChangeAndReopen) {
  struct Case {
    const char* name;
    int item;
    int itemAtReopen;  // the user's choice when the reopen comes
    bool open;
    bool failReopen;
    Calls calls;
  };
  // clang-format off
  const Case cases[] = {
      {"to protocol 1", 0, 0, true, false, {"0 send #P1@", "0 start 1000", "1000 reopen 1200"}},
      {"to protocol 2", 1, 1, true, false, {"0 send #P2@", "0 start 1000", "1000 reopen 115200"}},
      {"to protocol 3", 2, 2, true, false, {"0 send #P3@", "0 start 1000", "1000 reopen 115200"}},
      {"nothing chosen: nothing sent, nothing reopened", -1, -1, true, false, {"0 start 1000"}},
      {"on a closed port: the error, and no reopen", 0, 0, false, false,
       {"0 send #P1@ fails", "0 line error"}},
      {"the choice changed in the second", 2, 0, true, false,
       {"0 send #P3@", "0 start 1000", "1000 reopen 1200"}},
      {"the choice taken away in the second", 1, -1, true, false, {"0 send #P2@", "0 start 1000"}},
      {"the reopen fails: said once", 1, 1, true, true,
       {"0 send #P2@", "0 start 1000", "1000 reopen 115200 fails", "1000 line error"}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedDriver d;
    if (c.open) static_cast<box::ISwitchDriver&>(d).OpenAt(115200);
    d.calls.clear();
    d.failReopen = c.failReopen;
    d.item = c.item;
    d.sequence.ChangeProtocol();
    d.Wait(999);
    d.item = c.itemAtReopen;
    d.Wait(2000);
    EXPECT_EQ(d.calls, c.calls);
  }
}

TEST(ProtocolSwitch, PortList) {
  ScriptedDriver d;
  d.sequence.ListPorts({"COM9", "COM1"});
  EXPECT_EQ(d.ports, (std::vector<std::string>{"COM9", "COM1"}));
  EXPECT_TRUE(d.calls.empty());
  d.sequence.ListPorts({});
  EXPECT_TRUE(d.ports.empty());
  EXPECT_EQ(d.calls, (Calls{"0 message no serial port"}));
}

TEST(ProtocolSwitch, ClockTimers) {
  box::TSwitchClock clock;
  box::SwitchTimer due;
  EXPECT_FALSE(clock.AnyRunning());
  EXPECT_EQ(clock.MsToNext(0, 5), 5u);
  // Started just before the tick count wraps.
  const uint32_t start = 0xFFFFFF00u;
  clock.Start(box::SwitchTimer::Verdict, 1000, start);
  clock.Start(box::SwitchTimer::SecondAttempt, 500, start + 100);
  EXPECT_EQ(clock.MsToNext(start + 100, 5000), 500u);
  EXPECT_FALSE(clock.TakeDue(start + 599, due));
  // Both overdue: the one that came due first runs first.
  ASSERT_TRUE(clock.TakeDue(start + 1500, due));
  EXPECT_EQ(due, box::SwitchTimer::SecondAttempt);
  EXPECT_FALSE(clock.Running(box::SwitchTimer::SecondAttempt));
  EXPECT_EQ(clock.MsToNext(start + 1500, 5000), 0u);
  ASSERT_TRUE(clock.TakeDue(start + 1500, due));
  EXPECT_EQ(due, box::SwitchTimer::Verdict);
  EXPECT_FALSE(clock.AnyRunning());
  EXPECT_FALSE(clock.TakeDue(start + 1500, due));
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
  for (auto t : {box::SwitchTimer::SecondAttempt, box::SwitchTimer::Verdict})
    EXPECT_EQ(box::IntervalOf(t), box::kSearchAttempts[static_cast<int>(t)].waitMs);
}

}  // namespace
