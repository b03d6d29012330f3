// qirtool's command line without a box: each command's help, values that
// are no number or out of range, decode's --wav on a line the file does not
// hold, and decode on files that are no capture's.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "UnitDebugLogic.h"
#include "qir/test/DebugReplies.h"
#include "qir/test/DeflatedFile.h"
#include "qir/test/Fixtures.h"
#include "qir/test/Shell.h"
#include "qir/test/TempDir.h"

namespace {

using qir::test::Quote;
using qir::test::Shell;
using Result = qir::test::ShellResult;

Result Tool(const std::string& args) { return Shell(std::string(QIRTOOL_PATH) + " " + args); }

// The command names the general usage lists, "help" aside.
std::vector<std::string> ListedCommands() {
  std::istringstream usage(Tool("--help").out);
  std::vector<std::string> names;
  const std::regex line("  qirtool ([a-z]+).*");
  std::smatch m;
  for (std::string l; std::getline(usage, l);)
    if (std::regex_match(l, m, line) && m[1] != "help") names.push_back(m[1]);
  return names;
}

TEST(QirtoolCommandLine, EveryCommandHasHelpDescribingEachOption) {
  const std::vector<std::string> commands = ListedCommands();
  EXPECT_EQ(commands,
            (std::vector<std::string>{"capture", "decode", "doctor", "list", "monitor", "pack",
                                      "protocol", "selftest", "send", "station", "update"}));
  const std::regex option("(^| |\\[)(--?[a-z][a-z-]*)");
  for (const std::string& c : commands) {
    SCOPED_TRACE(c);
    const Result asked = Tool("help " + c + " 2>/dev/null");
    const Result flag = Tool(c + " --help 2>&1");
    EXPECT_EQ(asked.status, 0);
    EXPECT_EQ(flag.status, 0);
    // The same text, and all of it on standard output.
    EXPECT_EQ(flag.out, asked.out);
    const std::string first = asked.out.substr(0, asked.out.find('\n'));
    ASSERT_EQ(first.rfind("usage: qirtool " + c, 0), 0u) << asked.out;
    EXPECT_NE(asked.out.find("\n\n"), std::string::npos) << "no description: " << asked.out;
    for (std::sregex_iterator o(first.begin(), first.end(), option), end; o != end; ++o) {
      const std::string name = (*o)[2];
      EXPECT_NE(asked.out.find("\n  " + name + " "), std::string::npos)
          << name << " has no description:\n"
          << asked.out;
    }
  }
  const Result unknown = Tool("help frobnicate 2>&1");
  EXPECT_EQ(unknown.status, 2);
  EXPECT_EQ(unknown.out.rfind("qirtool: unknown command 'frobnicate'\n", 0), 0u) << unknown.out;
}

// Each numeric option with values that are no number or out of its range:
// a message naming the option and the usage's exit status, before any box
// or file is touched.
TEST(QirtoolCommandLine, BadNumbersAreRefusedWithAMessage) {
  struct Option {
    const char* args;  // {} is the value
    const char* says;
  };
  const Option options[] = {
      {"capture X --line {} out.qird", "qirtool capture: --line takes"},
      {"capture X --line 1 --seconds {} out.qird", "qirtool capture: --seconds takes"},
      {"send X @ --wait {}", "qirtool send: --wait takes"},
      {"send X @ --rate {}", "qirtool send: --rate takes"},
      {"monitor X --rate {}", "qirtool monitor: --rate takes"},
      {"decode in.qird --wav {} out.wav", "qirtool decode: --wav takes"},
      {"decode in.qird --rate {}", "qirtool decode: --rate takes"},
      {"pack --version V --image fw.bin --record-size {} -o out.qiru",
       "qirtool pack: --record-size takes"},
      {"protocol COM7 --set {}", "qirtool protocol: --set takes"},
  };
  const char* values[] = {"1e300", "nan", "-1", "99999999999", "", "3x", " 3", "+3", "inf"};
  for (const Option& o : options)
    for (const char* v : values) {
      std::string args = o.args;
      args.replace(args.find("{}"), 2, Quote(v));
      SCOPED_TRACE(args);
      // A value taken for a good one would start the command: bounded.
      const Result r = Shell("timeout 20 " + std::string(QIRTOOL_PATH) + " " + args + " 2>&1");
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.out.rfind(std::string(o.says) + " ", 0), 0u) << r.out;
    }
}

// A finished capture of a box with three lines, a few groups of each.
std::vector<uint8_t> ThreeLineFile() {
  std::vector<uint8_t> content = qir::DebugFileHeader(std::string("BOX3\0", 5), 0, 3, 0);
  const auto groups = qir::test::GroupsOf({0, 0, 0, 0, 0, 0}, 2048 + 5);
  content.insert(content.end(), groups.begin(), groups.end());
  return qir::test::Deflated(content);
}

TEST(QirtoolCommandLine, DecodeWavOnlyOfALineTheFileHolds) {
  qir::test::TempDir dir;
  const std::string file = dir.Write("three.qird", ThreeLineFile());
  struct Case {
    const char* line;
    int status;
    bool wav;
    const char* says;  // on standard error
  };
  const Case cases[] = {
      {"1", 0, true, ""},
      {"3", 0, true, ""},
      {"4", 1, false, "The file has 3 lines; --wav takes 1 to 3.\n"},
      {"255", 1, false, "The file has 3 lines; --wav takes 1 to 3.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("--wav ") + c.line);
    const std::string wav = dir / "line.wav";
    std::filesystem::remove(wav);
    const Result r =
        Tool("decode " + Quote(file) + " --wav " + c.line + " " + Quote(wav) + " 2>&1 >/dev/null");
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.says);
    EXPECT_EQ(std::filesystem::exists(wav), c.wav);
  }
}

// A crafted capture: its device name and a text line of the box carry
// terminal controls. decode shows them as \xNN; the CSV rows stay as they are.
TEST(QirtoolCommandLine, DecodeShowsControlCharactersOfTheFileVisibly) {
  qir::test::TempDir dir;
  std::vector<uint8_t> content =
      qir::DebugFileHeader(std::string("BOX\x1B]0;owned\x07\\\0", 15), 0, 1, 0);
  const auto text = qir::test::TextReply("L1C\x1B[2J\r  forged\n");
  content.insert(content.end(), text.begin(), text.end());
  const std::string file = dir.Write("crafted.qird", qir::test::Deflated(content));
  const Result r = Tool("decode " + Quote(file) + " --csv " + Quote(dir / "rows.csv") + " 2>&1");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Device: BOX\\x1B]0;owned\\x07\\\\\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  L1C\\x1B[2J\\x0D  forged\n"), std::string::npos) << r.out;
  for (const char control : {'\x1B', '\x07', '\r'})
    EXPECT_EQ(r.out.find(control), std::string::npos) << int{control} << " in " << r.out;
  EXPECT_NE(qir::test::ReadFile(dir / "rows.csv").find(",text,27\n"), std::string::npos);
}

// Only a regular file is decoded: a pipe does not keep decode waiting for a
// writer, a folder is named as one.
TEST(QirtoolCommandLine, DecodeRefusesWhatIsNoRegularFile) {
  qir::test::TempDir dir;
  const std::string fifo = dir / "pipe.qird";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  struct Case {
    std::string path, says;
  };
  const Case cases[] = {
      {fifo, "Cannot read " + fifo + ": Not a regular file\n"},
      {dir.Path().string(), "Cannot read " + dir.Path().string() + ": Is a directory\n"},
      {"/dev/null", "Cannot read /dev/null: Not a regular file\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // A decode that waits for the pipe is ended; its status is then 124.
    const Result r =
        Shell("timeout 20 " + std::string(QIRTOOL_PATH) + " decode " + Quote(c.path) + " 2>&1");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.says);
  }
}

// Headers that no capture writes: no lines, or a selected line that is none
// of the lines, interleaved or not. Nothing of them is reported as valid.
TEST(QirtoolCommandLine, DecodeSaysTheHeaderIsDamaged) {
  struct Case {
    uint16_t flags;
    uint8_t lines, line;  // line 0-based
    const char* says;     // empty for a sound header
  };
  const Case cases[] = {
      {0, 0, 0, "it gives 0 lines"},
      {qir::kOptionInterleave, 0, 0, "it gives 0 lines"},
      {0, 2, 9, "its selected line 10 is not one of its 2 lines"},
      {qir::kOptionInterleave, 2, 2, "its selected line 3 is not one of its 2 lines"},
      {0, 255, 255, "its selected line 256 is not one of its 255 lines"},
      {0, 2, 1, ""},
      {qir::kOptionInterleave, 255, 254, ""},
  };
  qir::test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.lines) + " lines, line " + std::to_string(c.line));
    std::vector<uint8_t> content =
        qir::DebugFileHeader(std::string("BOX\0", 4), c.flags, c.lines, c.line);
    const auto groups = qir::test::GroupsOf({0, 0}, 2048 + 5);
    content.insert(content.end(), groups.begin(), groups.end());
    const std::string file = dir.Write("h.qird", qir::test::Deflated(content));
    const Result r = Tool("decode " + Quote(file) + " 2>&1");
    if (*c.says) {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "The file's header is damaged: " + std::string(c.says) +
                           ", which no capture writes.\n");
    } else {
      EXPECT_EQ(r.status, 0) << r.out;
      EXPECT_NE(r.out.find("Selected line: " + std::to_string(c.line + 1) + "\n"),
                std::string::npos)
          << r.out;
    }
  }
}

}  // namespace
