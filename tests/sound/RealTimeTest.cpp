// A box attached by boxsim over a pseudo-terminal hears the player in real
// time, as the terminal's self-test plays the recordings to it.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

#include "BoxCommands.h"
#include "TestRecordings.h"
#include "UnitCOM.h"
#include "qir/platform/Sound.h"
#include "qir/test/TempDir.h"
#include "qir/test/Wait.h"

namespace qir::test {
namespace {

class PtyBoxHears : public ::testing::Test {
 protected:
  TempPrefix prefix;

  ~PtyBoxHears() override {
    platform::StopSound();
    Run("detach --all");
  }

  std::string Run(const std::string& args) {
    std::string cmd =
        std::string(BOXSIM_PATH) + " " + args + " --prefix '" + prefix.Path().string() + "' 2>&1";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return "";
    std::string out;
    std::array<char, 512> buf;
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    ::pclose(p);
    return out;
  }

  // What the box sends while `recording` plays: read until lines 1 to 4
  // but `deaf` have reported (or 4 s pass), then a little longer, as the
  // deaf line would have reported with the others.
  std::string ReadWhilePlaying(TCOMPort& port, const char* recording, int deaf) {
    EXPECT_TRUE(platform::PlayWavFile(prefix / recording));
    std::string got;
    auto read = [&] {
      uint8_t buf[512];
      while (int32_t n = port.Read(buf, sizeof buf)) got.append(reinterpret_cast<char*>(buf), n);
    };
    WaitFor(
        [&] {
          read();
          for (int line = 1; line <= 4; ++line)
            if (line != deaf && !box::HasCallerReport(got, line)) return false;
          return true;
        },
        4000);
    WaitFor(
        [&] {
          read();
          return false;
        },
        300);
    return got;
  }
};

TEST_F(PtyBoxHears, BothRecordingsOnEveryLineButTheDeafOnes) {
  ASSERT_EQ(Run("recordings '" + prefix.Path().string() + "'"), "");
  ASSERT_EQ(Run("attach --instance H1 --port COM5 --lines 4 --deaf-fsk 3 --deaf-dtmf 2"),
            "H1 [COM5]\n");
  TCOMPort port;
  ASSERT_TRUE(port.Open("COM5", 115200, 10));

  std::string fsk = ReadWhilePlaying(port, sim::kFskRecordingName, 3);
  std::string dtmf = ReadWhilePlaying(port, sim::kDtmfRecordingName, 2);
  for (int line = 1; line <= 4; ++line) {
    EXPECT_EQ(box::HasCallerReport(fsk, line), line != 3) << line << ": " << fsk;
    EXPECT_EQ(box::HasCallerReport(dtmf, line), line != 2) << line << ": " << dtmf;
  }
  EXPECT_NE(fsk.find("L1C1234567890@\r\n"), std::string::npos);
}

TEST_F(PtyBoxHears, HearingOptionsAreCheckedAndShown) {
  for (const char* bad :
       {"--deaf-fsk 9", "--deaf-fsk x", "--deaf-dtmf 1,", "--model-lines 10", "--model-lines"})
    EXPECT_NE(Run(std::string("attach --instance BAD ") + bad).find("boxsim: "), std::string::npos)
        << bad;
  ASSERT_EQ(Run("attach --instance H2 --port COM6 --deaf-fsk 1 --deaf-fsk 4 --model-lines 8"),
            "H2 [COM6]\n");
  std::string status = Run("status H2");
  EXPECT_NE(status.find("deaf-fsk: 1,4\n"), std::string::npos) << status;
  EXPECT_NE(status.find("deaf-dtmf: none\n"), std::string::npos) << status;
  EXPECT_NE(status.find("model-lines: 8\n"), std::string::npos) << status;
}

}  // namespace
}  // namespace qir::test
