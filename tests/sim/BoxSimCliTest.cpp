// boxsim as a script uses it, in a prefix of its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "FirmwareImage.h"
#include "UnitCOM.h"
#include "UnitDebugIndex.h"
#include "qir/platform/Error.h"
#include "qir/test/Shell.h"
#include "qir/test/TempDir.h"
#include "qir/test/Wait.h"

namespace {

struct Result {
  int status;
  std::string out;
};

class BoxSimCli : public ::testing::Test {
 protected:
  qir::test::TempPrefix prefix;

  ~BoxSimCli() override { Run("detach --all"); }

  Result Run(const std::string& args) {
    std::string cmd = std::string(BOXSIM_PATH) + " " + args + " --prefix '" +
                      prefix.Path().string() + "' 2>/dev/null";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return {-1, ""};
    std::string out;
    std::array<char, 512> buf;
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    int status = ::pclose(p);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
  }
};

TEST_F(BoxSimCli, AttachListStatusDetach) {
  Result r = Run("attach --instance T1 --port COM9 --lines 2 --version 'QIR-2L 0.90'");
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "T1 [COM9]\n");
  // attach returned: the box is listed by the programs' own listing now.
  qir::TStrings list;
  qir::TCOMPort::ListComDevices(&list);
  EXPECT_EQ(list, qir::TStrings{"T1 [COM9]"});

  EXPECT_EQ(Run("attach").out, "SIM0001 [COM3]\n");
  EXPECT_NE(Run("attach --instance T1").status, 0);
  EXPECT_EQ(Run("list").out, "SIM0001 COM3 normal QIR-4L 1.20\nT1 COM9 normal QIR-2L 0.90\n");
  EXPECT_NE(Run("status T1").out.find("lines: 2\n"), std::string::npos);

  EXPECT_EQ(Run("detach T1").status, 0);
  EXPECT_EQ(Run("list").out, "SIM0001 COM3 normal QIR-4L 1.20\n");
  EXPECT_FALSE(std::filesystem::exists(prefix / "dosdevices/com9"));
  EXPECT_NE(Run("detach T1").status, 0);
  EXPECT_EQ(Run("detach --all").status, 0);
  EXPECT_EQ(Run("list").out, "");
}

// The version a box reports names the model of its line count, unless told.
TEST_F(BoxSimCli, VersionNamesTheModelOfTheLineCount) {
  struct Row {
    const char* attach;
    const char* listed;
  };
  const Row rows[] = {
      {"--instance U8 --usb --lines 8", "U8 usb normal QIR-8L 1.20\n"},
      {"--instance S1 --port COM9 --lines 1", "S1 COM9 normal QIR-1L 1.20\n"},
      {"--instance S4 --port COM9", "S4 COM9 normal QIR-4L 1.20\n"},
      {"--instance S8 --port COM9 --lines 8 --version 'QIR-4L 2.00'",
       "S8 COM9 normal QIR-4L 2.00\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.attach);
    ASSERT_EQ(Run(std::string("attach ") + row.attach).status, 0);
    EXPECT_EQ(Run("list").out, row.listed);
    EXPECT_EQ(Run("detach --all").status, 0);
  }
}

// A box killed by a signal cannot detach. Its port opens nothing, even once
// the kernel has given its terminal's number to another terminal, and the
// next boxsim command takes away what it left, on either transport.
TEST_F(BoxSimCli, KilledBoxLeavesNothingThatOpens) {
  namespace fs = std::filesystem;
  ASSERT_EQ(Run("attach --instance K1 --port COM9").status, 0);
  ASSERT_EQ(Run("attach --instance K2 --usb").status, 0);
  const fs::path link = prefix / "dosdevices/com9";
  const std::string slave = fs::canonical(link).string();
  for (const char* id : {"K1", "K2"}) {
    std::ifstream pidFile(prefix.Path() / "boxsim" / id / "pid");
    pid_t pid = 0;
    ASSERT_TRUE(pidFile >> pid);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
  }
  // The kernel frees the terminal once its master side is closed.
  ASSERT_TRUE(qir::test::WaitFor([&] { return !fs::exists(slave); }));
  std::vector<int> others;
  for (int i = 0; i < 64 && !fs::exists(slave); ++i) {
    int m = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (m < 0) break;
    others.push_back(m);
    ::grantpt(m);
    ::unlockpt(m);
  }
  EXPECT_TRUE(fs::exists(slave)) << "no terminal took the number of " << slave;

  qir::TCOMPort port;
  EXPECT_FALSE(port.Open("COM9", 115200, 10)) << "opened another program's terminal";
  EXPECT_EQ(qir::platform::LastError().kind, qir::platform::ErrorKind::NotFound);

  EXPECT_EQ(Run("list").out, "");
  EXPECT_FALSE(fs::is_symlink(link));
  qir::TStrings listed;
  qir::TCOMPort::ListComDevices(&listed);
  EXPECT_EQ(listed, qir::TStrings{});
  for (const char* left : {"boxsim/K1/pid", "boxsim/K1/status", "boxsim/K2/pid", "usb/K2"}) {
    SCOPED_TRACE(left);
    EXPECT_FALSE(fs::exists(prefix / left));
  }
  EXPECT_TRUE(fs::is_empty(prefix / "pty"));
  EXPECT_EQ(Run("attach --instance K1 --port COM9").out, "K1 [COM9]\n");
  for (int m : others) ::close(m);
}

TEST_F(BoxSimCli, LogShowsTheUpdatePayloads) {
  ASSERT_EQ(Run("attach --instance T2 --drop-ms 200").status, 0);
  qir::TCOMPort port;
  ASSERT_TRUE(port.Open("COM3", 123456789, 200));
  port.Close();
  // Off the bus first, or the open below could still reach the old line.
  ASSERT_TRUE(
      qir::test::WaitFor([&] { return !std::filesystem::is_symlink(prefix / "dosdevices/com3"); }));
  ASSERT_TRUE(qir::test::WaitFor([&] { return port.Open("COM3", 123456789, 10); }));
  EXPECT_TRUE(
      qir::test::WaitFor([&] { return Run("list").out == "T2 COM3 update QIR-4L 1.20\n"; }));
  const std::vector<std::vector<uint8_t>> records = {{0x01, 0xab}, {0xff, 0x00, 0x7f}};
  for (const auto& rec : records) {
    port.Write(rec.data(), static_cast<int32_t>(rec.size()));
    uint8_t buf[640];
    EXPECT_TRUE(qir::test::WaitFor([&] { return port.Read(buf, sizeof buf) > 0; }));
  }
  // The last write is not answered: the report must hold it anyway.
  const std::vector<uint8_t> last = {0x5a, 0x5a, 0x5a, 0x5a, 0x5a};
  port.Write(last.data(), 5);
  port.Close();
  EXPECT_EQ(Run("log T2").out, "01ab\nff007f\n5a5a5a5a5a\n");
}

TEST_F(BoxSimCli, FirmwareImageAndBadArguments) {
  std::string file = prefix / "fw.bin";
  ASSERT_EQ(Run("firmware --version 'QIR-4L 2.00' --size 5000 -o '" + file + "'").status, 0);
  std::ifstream in(file, std::ios::binary);
  std::vector<uint8_t> image{std::istreambuf_iterator<char>(in), {}};
  ASSERT_EQ(image.size(), 5000u);
  qir::sim::FirmwareHeader h;
  ASSERT_EQ(qir::sim::ParseFirmwareHeader(image.data(), image.size(), h),
            qir::sim::HeaderState::Valid);
  EXPECT_EQ(h.version, "QIR-4L 2.00");
  EXPECT_EQ(h.imageLength, 5000u);

  for (const char* bad : {"attach --lines 9", "attach --fault bogus", "attach --protocol 4",
                          "attach --port LPT1", "attach --version-zero maybe", "firmware --size 10",
                          "firmware --version V --size 3 -o /dev/null", "status NOPE", "log NOPE",
                          "detach", "frobnicate"}) {
    SCOPED_TRACE(bad);
    EXPECT_NE(Run(bad).status, 0);
  }
  EXPECT_EQ(Run("list").out, "");
}

// A capture made at once: the box's name and lines in the header, and as
// many samples as the stream's length at its rate.
TEST_F(BoxSimCli, CaptureWritesTheWholeStream) {
  const std::string file = prefix / "box.qird";
  ASSERT_EQ(
      Run("capture --name BOX7 --lines 3 --seconds 2 --debug-sample-rate 24000 -o '" + file + "'")
          .status,
      0);
  qir::TDebugIndex index(file);
  while (index.Step(1 << 20) == qir::TDebugIndex::TState::Reading) {
  }
  ASSERT_EQ(index.State(), qir::TDebugIndex::TState::Complete) << index.Message();
  EXPECT_EQ(index.Header().deviceName, "BOX7");
  EXPECT_EQ(index.Traces(), 3u);
  // Replies hold whole groups, so the last poll may leave a group owed.
  EXPECT_NEAR(double(index.Samples()), 2 * 24000, 4);
  EXPECT_FALSE(index.Annotations().empty());
  EXPECT_NE(Run("capture --seconds 0 -o '" + file + "'").status, 0);
  EXPECT_NE(Run("capture --lines 2").status, 0);
}

// A call's burst is decoded by the box into its report; a call on a line
// the box lacks, past the stream's end or with no digits is refused.
TEST_F(BoxSimCli, CaptureCallsAreReported) {
  const std::string file = prefix / "calls.qird";
  ASSERT_EQ(
      Run("capture --seconds 3 --call 2:500:5550123 --call 3:1200:0987 -o '" + file + "'").status,
      0);
  qir::TDebugIndex index(file);
  while (index.Step(1 << 20) == qir::TDebugIndex::TState::Reading) {
  }
  // Within 3 s the box's own status texts hold no caller report.
  std::vector<std::string> reports;
  for (const qir::TAnnotation& a : index.Annotations())
    if (a.text.ends_with('@')) reports.push_back(a.text);
  EXPECT_EQ(reports, (std::vector<std::string>{"L2C5550123@", "L3C0987@"}));
  for (const char* bad : {"--lines 2 --call 3:500:555", "--seconds 2 --call 1:2000:555",
                          "--call 1:500:", "--call 1:500:55a", "--call 1:500",
                          "--call 1:500:123456789012345678901"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(Run("capture " + std::string(bad) + " -o '" + file + "'").status, 1);
  }
}

// Every numeric option with values that are no number or out of its range:
// a message that names the option, exit status 1, no box attached.
TEST_F(BoxSimCli, BadNumbersAreRefusedWithAMessage) {
  struct Option {
    const char* args;  // {} is the value
    const char* says;
  };
  const Option options[] = {
      {"attach --lines '{}'", "boxsim: --lines takes"},
      {"attach --drop-ms '{}'", "boxsim: --drop-ms takes"},
      {"attach --model-lines '{}'", "boxsim: --model-lines takes"},
      {"attach --port 'COM{}'", "boxsim: --port takes"},
      {"attach --deaf-fsk '{}'", "boxsim: --deaf-fsk takes"},
      {"attach --fault 'silent={}'", "boxsim: unknown fault silent="},
      {"attach --debug-stream-id '{}'", "boxsim: --debug-stream-id takes"},
      {"attach --debug-option '{}'", "boxsim: --debug-option takes"},
      // Hexadecimal: nothing of these is a number from 0 to 255 either.
      {"attach --debug-interleave '0x{}'", "boxsim: --debug-interleave takes"},
      {"attach --debug-sample-rate '{}'", "boxsim: --debug-sample-rate takes"},
      {"attach --debug-fault 'unplug={}'", "boxsim: unknown debug fault unplug="},
      {"firmware --version V -o /dev/null --size '{}'", "boxsim: --size takes"},
      {"capture -o /dev/null --call '{}:1000:555'", "boxsim: --call takes"},
      {"capture -o /dev/null --call '1:{}:555'", "boxsim: --call takes"},
  };
  const char* values[] = {"1e300", "nan", "-1", "99999999999", "", "3x", " 3", "+3"};
  for (const Option& o : options)
    for (const char* v : values) {
      std::string args = o.args;
      args.replace(args.find("{}"), 2, v);
      SCOPED_TRACE(args);
      const qir::test::ShellResult r =
          qir::test::Shell(std::string(BOXSIM_PATH) + " " + args + " --prefix '" +
                           prefix.Path().string() + "' 2>&1");
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out.rfind(o.says, 0), 0u) << r.out;
    }
  EXPECT_EQ(Run("list").out, "");
}

}  // namespace
