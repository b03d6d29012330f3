// qirtool send and monitor against boxsim's boxes, serial and USB, in real
// time, in a prefix of its own.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <regex>
#include <string>

#include "qir/test/Child.h"
#include "qir/test/Fixtures.h"
#include "qir/test/Shell.h"
#include "qir/test/TempDir.h"

namespace {

using qir::test::Quote;
using qir::test::Shell;
using Result = qir::test::ShellResult;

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

  // The boxsim port's tty lives in /proc under a process id; "TTY" for it.
  Result List(const std::string& args) {
    Result r = Tool("list " + args);
    r.out = std::regex_replace(r.out, std::regex(R"("tty": "/[^"]+")"), R"("tty": "TTY")");
    r.out = std::regex_replace(r.out, std::regex(R"(\n    tty: /\S+)"), "\n    tty: TTY");
    return r;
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
      // A USB entry that is not there is "not found", as a serial one is.
      {"send NOBOX @", 1, "qirtool: cannot open NOBOX: not found\n"},
      {"send 'X [COM99]' @", 1, "qirtool: cannot open X [COM99]: not found\n"},
      {"send NOBOX", 2, "usage: qirtool send ENTRY TEXT [--rate N] [--wait MS]\n"},
      {"send NOBOX @ --wait soon", 2,
       "qirtool send: --wait takes a whole number 0 to 3600000\n"
       "usage: qirtool send ENTRY TEXT [--rate N] [--wait MS]\n"},
      {"list --query-ms 0", 2,
       "qirtool list: --query-ms takes a whole number 1 to 60000\n"
       "usage: qirtool list [--long] [--json] [--query] [--query-ms MS]\n"},
      {"selftest NOBOX", 1, "qirtool: cannot open NOBOX: not found\n"},
      {"monitor NOBOX --speed 1", 2,
       "qirtool monitor: unknown option --speed\n"
       "usage: qirtool monitor ENTRY [--rate N] [--timestamps] [--log FILE] [--seconds S]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Result r = Tool(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
  }
}

// The self-test without a window, recordings from the working directory or
// from --dir: exit status 0 only when both recordings reached every line.
TEST_F(TerminalCommands, SelfTest) {
  const std::string dir = prefix_ / "recordings";
  ASSERT_EQ(Shell(std::string(BOXSIM_PATH) + " recordings " + Quote(dir)).status, 0);
  const std::string broken = prefix_ / "broken";
  ASSERT_EQ(
      Shell("mkdir -p " + Quote(broken) + " && echo no > " + Quote(broken + "/FSK 1234567890.WAV") +
            " && cp " + Quote(dir + "/DTMF 1234567890C.WAV") + " " + Quote(broken))
          .status,
      0);
  struct Case {
    const char* name;
    const char* attach;
    bool cwd;  // the recordings in the working directory, else --dir
    const std::string* from;
    int status;
    const char* out;
  };
  const Case cases[] = {
      {"serial, pass", "--instance E2E --port COM5 --lines 4", true, &dir, 0,
       "Lines: 4\nFSK: pass (L1 ok, L2 ok, L3 ok, L4 ok)\nDTMF: pass (L1 ok, L2 ok, L3 ok, L4 "
       "ok)\n"},
      {"usb, two lines, line 2 deaf to DTMF", "--usb --instance QIR2L --lines 2 --deaf-dtmf 2",
       false, &dir, 1, "Lines: 2\nFSK: pass (L1 ok, L2 ok)\nDTMF: fail (L1 ok, L2 missing)\n"},
      {"usb, line 3 deaf to FSK", "--usb --instance QIR4L --lines 4 --deaf-fsk 3", true, &dir, 1,
       "Lines: 4\nFSK: fail (L1 ok, L2 ok, L3 missing, L4 ok)\nDTMF: pass (L1 ok, L2 ok, L3 ok, L4 "
       "ok)\n"},
      {"serial, no count in the model answer", "--instance E2E0 --port COM5 --model-lines 0", true,
       &dir, 1, "Cannot determine device model\n"},
      {"serial, an FSK file that is no WAV", "--instance E2EW --port COM5 --lines 4", false,
       &broken, 1,
       "Failed!\nLines: 4\nFSK: fail (L1 missing, L2 missing, L3 missing, L4 missing)\n"
       "DTMF: pass (L1 ok, L2 ok, L3 ok, L4 ok)\n"},
  };
  // Each box its own instance: one attached right after another of its name
  // was detached is at present left without its ears.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string entry = Box(std::string("attach ") + c.attach);
    ASSERT_FALSE(entry.empty());
    entry.pop_back();
    const Result r = c.cwd ? Shell("cd " + Quote(*c.from) + " && " + QIRTOOL_PATH + " selftest " +
                                   Quote(entry) + " 2>&1")
                           : Tool("selftest " + Quote(entry) + " --dir " + Quote(*c.from));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    Box("detach --all");
  }
}

// Typed lines go out; the box leaves and comes back and the monitor follows.
// Each step waits for the monitor to show the one before.
TEST_F(TerminalCommands, MonitorFollowsTheBox) {
  for (bool usb : {false, true}) {
    SCOPED_TRACE(usb ? "usb" : "serial");
    const std::string entry = Attach(usb);
    ASSERT_FALSE(entry.empty());
    const std::string log = prefix_ / "monitor.log";
    const std::string again = usb ? "attach --usb --instance QIR8L00042 --lines 8"
                                  : "attach --instance E2E --port COM5 --lines 4";
    qir::test::Child monitor("exec " + std::string(QIRTOOL_PATH) + " monitor " + Quote(entry) +
                             " --log " + Quote(log));
    ASSERT_TRUE(monitor.WaitForOutput("type a line to send it\n")) << monitor.Output();
    monitor.Write("#L?@\n");
    ASSERT_TRUE(monitor.WaitForOutput("LINE\n")) << monitor.Output();
    Box("detach --all");
    ASSERT_TRUE(monitor.WaitForOutput("waiting for it to come back\n")) << monitor.Output();
    Box(again);
    ASSERT_TRUE(monitor.WaitForOutput("the box is back")) << monitor.Output();
    ASSERT_TRUE(monitor.WaitForOutput("bit/s\n", monitor.Output().find("the box is back")));
    monitor.Write("#P?@\n");
    ASSERT_TRUE(monitor.WaitForOutput("Protocol:2\n")) << monitor.Output();
    monitor.Signal(SIGINT);
    EXPECT_EQ(monitor.Wait(), 0);
    EXPECT_EQ(monitor.Output(),
              "qirtool monitor: open at 115200 bit/s; type a line to send it\n"
              "#L?@ QIR-" +
                  std::string(usb ? "8" : "4") +
                  "LINE\n"
                  "qirtool monitor: the box is gone; waiting for it to come back\n"
                  "qirtool monitor: the box is back, open at 115200 bit/s\n"
                  "Protocol:2\n");
    Box("detach --all");
    std::remove(log.c_str());
  }
}

// Ctrl+C while typed lines keep coming: the monitor ends with its own exit
// status, never a signal. The reader of the lines then still waits on
// standard input, so the exit races it; a few rounds show the race.
TEST_F(TerminalCommands, MonitorEndsOnCtrlCWhileLinesArrive) {
  const std::string entry = Attach(false);
  ASSERT_FALSE(entry.empty());
  const std::string out = prefix_ / "monitor.out";
  const std::string round =
      "rm -f " + Quote(out) + "; yes hello | " + std::string(QIRTOOL_PATH) + " monitor " +
      Quote(entry) + " >" + Quote(out) + " 2>&1 & pid=$!; n=0; until grep -q 'open at' " +
      Quote(out) +
      " || [ $n -ge 200 ]; do sleep 0.05; n=$((n+1)); done; kill -INT $pid; wait $pid; echo $?";
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE("round " + std::to_string(i + 1));
    const Result r = Shell(round);
    EXPECT_EQ(r.out, "0\n") << Shell("cat " + Quote(out)).out;
  }
}

// A box that another program holds: monitor says so and ends, as send and
// selftest do.
TEST_F(TerminalCommands, MonitorOnABoxInUseSaysSo) {
  const std::string entry = Attach(false);
  ASSERT_FALSE(entry.empty());
  const std::string out = prefix_ / "holder.out";
  const std::string tool = QIRTOOL_PATH;
  const Result r = Shell(tool + " monitor " + Quote(entry) + " </dev/null >" + Quote(out) +
                         " 2>&1 & holder=$!; n=0; until grep -q 'open at' " + Quote(out) +
                         " || [ $n -ge 200 ]; do sleep 0.05; n=$((n+1)); done; timeout 10 " + tool +
                         " monitor " + Quote(entry) +
                         " </dev/null 2>&1; echo \"status $?\"; kill -INT $holder; wait $holder");
  EXPECT_EQ(r.out, "qirtool: cannot open " + entry + ": in use by another program\nstatus 1\n");
}

// A box whose answer carries terminal controls (its version text here):
// send and monitor show them as \xNN and still end lines at its line feeds;
// the monitor's log keeps the bytes as they came.
TEST_F(TerminalCommands, ControlsInTheAnswerAreShownVisibly) {
  const std::string version = "QIR\x1B]0;owned\x07\\ 1.20";
  std::string entry = Box("attach --instance CTL --port COM5 --version " + Quote(version));
  ASSERT_FALSE(entry.empty());
  entry.pop_back();
  const std::string shown = "Version:QIR\\x1B]0;owned\\x07\\\\ 1.20\n";
  const Result sent = Tool("send " + Quote(entry) + " @ --wait 300");
  EXPECT_EQ(sent.status, 0);
  EXPECT_NE(sent.out.find(shown), std::string::npos) << sent.out;

  const std::string log = prefix_ / "monitor.log";
  qir::test::Child monitor("exec " + std::string(QIRTOOL_PATH) + " monitor " + Quote(entry) +
                           " --log " + Quote(log));
  ASSERT_TRUE(monitor.WaitForOutput("type a line to send it\n")) << monitor.Output();
  monitor.Write("@\n");
  ASSERT_TRUE(monitor.WaitForOutput("1.20\n")) << monitor.Output();
  monitor.Signal(SIGINT);
  EXPECT_EQ(monitor.Wait(), 0);
  EXPECT_NE(monitor.Output().find(shown), std::string::npos) << monitor.Output();
  for (const std::string& out : {sent.out, monitor.Output()})
    for (const char control : {'\x1B', '\x07', '\r'})
      EXPECT_EQ(out.find(control), std::string::npos) << int{control} << " in " << out;
  EXPECT_NE(qir::test::ReadFile(log).find("Version:" + version + "\n"), std::string::npos)
      << qir::test::ReadFile(log);
}

// The list as JSON rows, serial and USB, and an empty prefix's empty array.
TEST_F(TerminalCommands, ListAsJson) {
  Result r = List("--json");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "[]\n");
  ASSERT_FALSE(Attach(false).empty());
  ASSERT_FALSE(Attach(true).empty());
  r = List("--json");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "[\n"
            R"(  {"entry": "E2E [COM5]", "kind": "serial", "port": "COM5", "instanceId": "E2E", )"
            R"("tty": "TTY", "byId": null},)"
            "\n"
            R"(  {"entry": "QIR8L00042", "kind": "usb", "port": null, "instanceId": "QIR8L00042", )"
            R"("tty": null, "byId": null})"
            "\n]\n");
}

// Every box asked its model at once: the boxes that answer give it, a box
// deaf at the terminal's rate and one another program holds give the reason,
// and neither keeps the others from answering.
TEST_F(TerminalCommands, ListQueryAsksEveryBox) {
  ASSERT_FALSE(Attach(false).empty());
  ASSERT_FALSE(Attach(true).empty());
  ASSERT_FALSE(Box("attach --instance DEAF --port COM6 --protocol 1").empty());
  ASSERT_FALSE(Box("attach --instance HELD --port COM7 --model-lines 2").empty());
  qir::test::Child holder("exec " + std::string(QIRTOOL_PATH) + " monitor 'HELD [COM7]'");
  ASSERT_TRUE(holder.WaitForOutput("type a line to send it\n")) << holder.Output();

  Result r = List("--json --query --query-ms 300");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "[\n"
            R"(  {"entry": "E2E [COM5]", "kind": "serial", "port": "COM5", "instanceId": "E2E", )"
            R"("tty": "TTY", "byId": null, "model": "QIR-4LINE", "lines": 4},)"
            "\n"
            R"(  {"entry": "DEAF [COM6]", "kind": "serial", "port": "COM6", "instanceId": "DEAF", )"
            R"("tty": "TTY", "byId": null, "error": "no answer within 300 ms"},)"
            "\n"
            R"(  {"entry": "HELD [COM7]", "kind": "serial", "port": "COM7", "instanceId": "HELD", )"
            R"("tty": "TTY", "byId": null, "error": "in use by another program"},)"
            "\n"
            R"(  {"entry": "QIR8L00042", "kind": "usb", "port": null, "instanceId": "QIR8L00042", )"
            R"("tty": null, "byId": null, "model": "QIR-8LINE", "lines": 8})"
            "\n]\n");

  r = List("--query --query-ms 300 --long");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "E2E [COM5]\tQIR-4LINE\n    tty: TTY\n"
            "DEAF [COM6]\tno answer within 300 ms\n    tty: TTY\n"
            "HELD [COM7]\tin use by another program\n    tty: TTY\n"
            "QIR8L00042\tQIR-8LINE\n");
  holder.Signal(SIGINT);
  EXPECT_EQ(holder.Wait(), 0);
}

}  // namespace
