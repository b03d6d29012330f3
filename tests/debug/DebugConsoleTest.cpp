// qirtool capture and decode in real time against boxes that boxsim
// attaches: on a pseudo-terminal and on the USB path.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "PtyScriptedBox.h"
#include "ScriptedDebugBox.h"
#include "qir/platform/Sound.h"
#include "qir/test/Child.h"
#include "qir/test/Fixtures.h"
#include "qir/test/TempDir.h"
#include "qir/test/Wait.h"

namespace {

struct Result {
  int status = -1;
  std::string out;
};

Result Shell(const std::string& command) {
  Result r;
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int st = ::pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

struct ConsoleCase {
  const char* name;
  const char* attach;   // boxsim attach options
  const char* capture;  // qirtool capture options
  int status;
  const char* says;  // in the capture's output
};

class DebugConsole : public ::testing::TestWithParam<ConsoleCase> {
 protected:
  ~DebugConsole() override { Shell(Boxsim("detach --all")); }
  std::string Boxsim(const std::string& args) const {
    return std::string(BOXSIM_PATH) + " " + args + " --prefix '" + prefix_.Path().string() + "'";
  }
  std::string Qirtool(const std::string& args) const {
    return "QIR_PREFIX='" + prefix_.Path().string() + "' " + QIRTOOL_PATH + " " + args;
  }
  qir::test::TempPrefix prefix_;
};

TEST_P(DebugConsole, CaptureThenDecode) {
  const ConsoleCase& c = GetParam();
  Result attached = Shell(Boxsim(std::string("attach --instance DBG ") + c.attach));
  ASSERT_EQ(attached.status, 0) << attached.out;
  std::string entry = attached.out.substr(0, attached.out.find('\n'));
  const std::string file = prefix_ / "c.qird";
  Result capture = Shell(Qirtool("capture '" + entry + "' " + c.capture + " '" + file + "'"));
  EXPECT_EQ(capture.status, c.status) << capture.out;
  EXPECT_NE(capture.out.find(c.says), std::string::npos) << capture.out;
  Result decode = Shell(Qirtool("decode '" + file + "' --csv '" + (prefix_ / "c.csv") +
                                "' --wav 1 '" + (prefix_ / "c.wav") + "'"));
  EXPECT_EQ(decode.status, 0) << decode.out;
  EXPECT_NE(decode.out.find("Device: DBG\n"), std::string::npos) << decode.out;
  EXPECT_EQ(decode.out.find("ends before"), std::string::npos) << decode.out;
  EXPECT_EQ(qir::test::ReadFile(prefix_ / "c.csv").rfind("offset,line,s0,s1,s2,s3,kind,value\n", 0),
            0u);
  EXPECT_EQ(qir::test::ReadFile(prefix_ / "c.wav").substr(0, 4), "RIFF");
}

INSTANTIATE_TEST_SUITE_P(
    Table, DebugConsole,
    ::testing::Values(ConsoleCase{"Serial", "", "--line 1 --seconds 1.5", 0, "  L1N idle"},
                      ConsoleCase{"Usb", "--usb", "--line 1 --seconds 1.5", 0, "  L1N idle"},
                      ConsoleCase{"SerialAllLines", "--lines 2",
                                  "--line 2 --seconds 1.3 --all-lines", 0, "  QIR-2 up 1 s"},
                      ConsoleCase{"SerialUnplugged", "--debug-fault unplug=40",
                                  "--line 1 --seconds 5", 1, "Communication Error"},
                      ConsoleCase{"UsbRefusingWrites", "--usb --debug-fault refuse-writes=40",
                                  "--line 1 --seconds 5", 1, "Communication Error"},
                      ConsoleCase{"SerialRefusingWrites", "--debug-fault refuse-writes=40",
                                  "--line 1 --seconds 5", 1, "Communication Error"},
                      ConsoleCase{"UsbUnplugged", "--usb --debug-fault unplug=40",
                                  "--line 1 --seconds 5", 1, "Communication Error"},
                      // Replies of odd lengths are kept whole, give no text and
                      // are told.
                      ConsoleCase{"SerialOddReplies", "--debug-fault odd-replies=0",
                                  "--line 1 --seconds 1.3", 0,
                                  " replies out of step, the first at data byte "},
                      ConsoleCase{"UsbOddReplies", "--usb --debug-fault odd-replies=0",
                                  "--line 1 --seconds 1.3", 0, ", not whole groups of four words"}),
    [](const auto& info) { return std::string(info.param.name); });

// One reply of part groups among the box's five reports on a serial line:
// the reports after it show, and the console says where it was.
TEST(DebugConsoleCapture, OddReplyLosesItsOwnTextOnly) {
  qir::test::TempPrefix prefix;
  qir::test::PtyScriptedBox box(prefix.Path().string(), 9, qir::test::FiveReports());
  qir::test::Child run("QIR_PREFIX='" + prefix.Path().string() + "' exec " + QIRTOOL_PATH +
                       " capture '" + box.Entry() + "' --line 1 '" + (prefix / "five.qird") + "'");
  EXPECT_TRUE(qir::test::WaitFor([&] { return box.AllServed(); }));
  EXPECT_TRUE(run.WaitForOutput("  L1X5555\n")) << run.Output();
  run.Signal(SIGINT);
  EXPECT_EQ(run.Wait(), 0) << run.Output();
  const std::string out = run.Output();
  std::string shown;
  for (size_t at = out.find("  L1"); at != std::string::npos; at = out.find("  L1", at + 1))
    shown += out.substr(at + 2, 7) + " ";
  EXPECT_EQ(shown, "L1C1111 L1Q3333 L1R4444 L1X5555 ") << out;
  EXPECT_NE(out.find("\nReply out of step at data byte 72 ("), std::string::npos) << out;
}

TEST(DebugConsoleDecode, KilledCaptureAndDamagedFile) {
  qir::test::TempDir dir;
  // A file cut short: the rest of a stream that never got its final block.
  const std::string cut = dir.Write("cut.qird", {0x02, 0x00});
  Result r = Shell(std::string(QIRTOOL_PATH) + " decode '" + cut + "'");
  EXPECT_NE(r.out.find("header"), std::string::npos) << r.out;
  EXPECT_NE(r.status, 0);
  const std::string junk = dir.Write("junk.qird", std::vector<uint8_t>(64, 0xFF));
  r = Shell(std::string(QIRTOOL_PATH) + " decode '" + junk + "'");
  EXPECT_NE(r.out.find("damaged"), std::string::npos) << r.out;
  EXPECT_NE(r.status, 0);
  r = Shell(std::string(QIRTOOL_PATH) + " decode '" + (dir / "missing.qird") + "'");
  EXPECT_NE(r.out.find("Cannot read"), std::string::npos) << r.out;
  EXPECT_NE(r.status, 0);
}

// The terminal's FSK test recording played while a capture runs: the box
// hears it on its lines, so the burst is in the samples and the number the
// box decoded in the text.
TEST(DebugConsoleSound, PlayedFskBurstShowsInTheCapture) {
  qir::test::TempPrefix prefix;
  Result attached = Shell(std::string(BOXSIM_PATH) + " attach --instance SND --prefix '" +
                          prefix.Path().string() + "'");
  ASSERT_EQ(attached.status, 0) << attached.out;
  const std::string entry = attached.out.substr(0, attached.out.find('\n'));
  ASSERT_EQ(Shell(std::string(BOXSIM_PATH) + " recordings '" + prefix.Path().string() + "'").status,
            0);
  const std::string file = prefix / "fsk.qird";
  // Played once the capture has begun, as its first line says.
  qir::test::Child run("QIR_PREFIX='" + prefix.Path().string() + "' exec " + QIRTOOL_PATH +
                       " capture '" + entry + "' --line 1 --seconds 3 '" + file + "'");
  EXPECT_TRUE(run.WaitForOutput("Capturing line")) << run.Output();
  EXPECT_TRUE(qir::platform::PlayWavFile(prefix / "FSK 1234567890.WAV"));
  Result capture;
  capture.status = run.Wait();
  capture.out = run.Output();
  Shell(std::string(BOXSIM_PATH) + " detach --all --prefix '" + prefix.Path().string() + "'");
  EXPECT_EQ(capture.status, 0) << capture.out;
  EXPECT_NE(capture.out.find("  L1C1234567890@\n"), std::string::npos) << capture.out;
  ASSERT_EQ(Shell(std::string(QIRTOOL_PATH) + " decode '" + file + "' --csv '" +
                  (prefix / "fsk.csv") + "'")
                .status,
            0);
  // Line noise stays within about 80 of the zero level; the burst goes far beyond.
  std::istringstream csv(qir::test::ReadFile(prefix / "fsk.csv"));
  std::string row;
  int loudest = 0;
  std::getline(csv, row);
  while (std::getline(csv, row)) {
    std::istringstream fields(row);
    std::string f;
    for (int column = 0; std::getline(fields, f, ','); ++column)
      if (column >= 2 && column <= 5) loudest = std::max(loudest, std::abs(std::atoi(f.c_str())));
  }
  EXPECT_GT(loudest, 250);
}

TEST(DebugConsoleCapture, NoBoxNoAnswer) {
  qir::test::TempPrefix prefix;
  Result r = Shell("QIR_PREFIX='" + prefix.Path().string() + "' " + QIRTOOL_PATH +
                   " capture 'X [COM4]' --line 1 --seconds 1 '" + (prefix / "x.qird") + "'");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("The box did not answer the debug handshake.\nCOM4: not found"),
            std::string::npos)
      << r.out;
}

}  // namespace
