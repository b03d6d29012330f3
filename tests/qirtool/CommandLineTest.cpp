// qirtool's command line without a box: each command's help, values that
// are no number or out of range, and decode's --wav on a line the file does
// not hold.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "UnitDebugLogic.h"
#include "qir/test/DebugReplies.h"
#include "qir/test/DeflatedFile.h"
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
  EXPECT_EQ(commands, (std::vector<std::string>{"capture", "decode", "list", "monitor", "pack",
                                                "protocol", "selftest", "send", "update"}));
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

}  // namespace
