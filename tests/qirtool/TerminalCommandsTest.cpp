// qirtool send and monitor against boxsim's boxes, serial and USB, in real
// time, in a prefix of its own.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

#include "qir/test/TempDir.h"

namespace {

struct Result {
  int status = -1;
  std::string out;
};

std::string Quote(const std::string& s) { return "'" + s + "'"; }

Result Shell(const std::string& cmd) {
  Result r;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return r;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
  const int status = ::pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

class TerminalCommands : public testing::Test {
 protected:
  ~TerminalCommands() override { Box("detach --all"); }

  std::string Box(const std::string& args) {
    return Shell(std::string(BOXSIM_PATH) + " " + args + " 2>/dev/null").out;
  }
  std::string Attach(bool usb) {
    std::string entry = Box(usb ? "attach --usb --instance QIR8L00042 --lines 8"
                                : "attach --instance E2E --port COM5 --lines 4");
    if (!entry.empty() && entry.back() == '\n') entry.pop_back();
    return entry;
  }
  Result Tool(const std::string& args) {
    return Shell(std::string(QIRTOOL_PATH) + " " + args + " 2>&1");
  }

  qir::test::TempPrefix prefix_;
};

TEST_F(TerminalCommands, SendPrintsTheAnswer) {
  struct Case {
    bool usb;
    const char* text;
    const char* answer;
    const char* rate;
  };
  const Case cases[] = {
      {false, "#L?@", "#L?@ QIR-4LINE\n", ""},
      {false, "#P?@", "Protocol:2\n", "--rate 115200"},
      {true, "#L?@", "#L?@ QIR-8LINE\n", ""},
      // Not the box's speed: the box hears noise and says nothing.
      {true, "#L?@", "", "--rate 1200"},
      {true, "hello", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + (c.usb ? " over USB " : " over serial ") + c.rate);
    const std::string entry = Attach(c.usb);
    ASSERT_FALSE(entry.empty());
    const Result r = Tool("send " + Quote(entry) + " " + Quote(c.text) + " --wait 300 " + c.rate);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.answer);
    Box("detach --all");
  }
}

TEST_F(TerminalCommands, BadUse) {
  struct Case {
    const char* args;
    int status;
    const char* out;
  };
  const Case cases[] = {
      {"send NOBOX @", 1, "qirtool: cannot open NOBOX\n"},
      {"send NOBOX", 2, "usage: qirtool send ENTRY TEXT [--rate N] [--wait MS]\n"},
      {"send NOBOX @ --wait soon", 2, "qirtool send: --wait takes milliseconds\n"},
      {"selftest NOBOX", 1, "qirtool: cannot open NOBOX\n"},
      {"monitor NOBOX --speed 1", 2,
       "qirtool monitor: unknown option --speed\n"
       "usage: qirtool monitor ENTRY [--rate N] [--timestamps] [--log FILE]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Result r = Tool(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
  }
}

// Typed lines go out; the box leaves and comes back and the monitor follows.
TEST_F(TerminalCommands, MonitorFollowsTheBox) {
  for (bool usb : {false, true}) {
    SCOPED_TRACE(usb ? "usb" : "serial");
    const std::string entry = Attach(usb);
    ASSERT_FALSE(entry.empty());
    const std::string log = prefix_ / "monitor.log";
    const std::string again = usb ? "attach --usb --instance QIR8L00042 --lines 8"
                                  : "attach --instance E2E --port COM5 --lines 4";
    const std::string script = "(sleep 0.5; printf '#L?@\\n'; sleep 0.7; " +
                               std::string(BOXSIM_PATH) + " detach --all >/dev/null; sleep 1.5; " +
                               BOXSIM_PATH + " " + again + " >/dev/null; sleep 2; printf '#P?@\\n'; sleep 1)";
    const Result r = Shell(script + " | timeout --preserve-status -s INT 8 " + QIRTOOL_PATH + " monitor " +
                           Quote(entry) + " --log " + Quote(log) + " 2>&1");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out,
              "qirtool monitor: open at 115200 bit/s; type a line to send it\n"
              "#L?@ QIR-" + std::string(usb ? "8" : "4") + "LINE\n"
              "qirtool monitor: the box is gone; waiting for it to come back\n"
              "qirtool monitor: the box is back, open at 115200 bit/s\n"
              "Protocol:2\n");
    Box("detach --all");
    std::remove(log.c_str());
  }
}

}  // namespace
