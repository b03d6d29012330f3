// The command line qirtool and boxsim share: what a parse comes to for each
// kind of mistake, the values options keep, and the help made from the
// declarations.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CommandLine.h"

namespace {

using qir::cli::TParse;
using Kind = TParse::TKind;

// Two commands declared as the programs declare theirs.
struct TProgram {
  std::unique_ptr<CLI::App> app = qir::cli::MakeProgram("prog", "prog help COMMAND: more");
  CLI::App* run = qir::cli::AddCommand(*app, "run", "Runs.\n");
  CLI::App* note = qir::cli::AddCommand(*app, "note", "Notes.\n");
  std::string entry, out;
  int line = 0;
  double seconds = 0;
  bool all = false;
  std::vector<std::string> words;

  TProgram() {
    run->add_option("ENTRY", entry, "the entry")->required();
    qir::cli::AddWhole(*run, "--line", "N", "the line", 1, 255, line)->required();
    qir::cli::AddDecimal(*run, "--seconds", "S", "the time", 0.5, 10, seconds,
                         "--seconds takes 0.5 to 10");
    qir::cli::AddText(*run, "-o,--output", "OUT", "the file", out);
    run->add_flag("--all", all, "everything");
    qir::cli::AddChecked(
        *note, "--word", "W",
        "a word the note keeps, any word at all but the one word it will not keep, which is no",
        [this](const std::string& w) { return words.push_back(w), w != "no"; },
        "--word takes any word but no");
    qir::cli::AddHelpCommand(*app);
  }
  TParse Parse(const std::vector<std::string>& args) { return qir::cli::Parse(*app, args); }
};

TEST(CliParse, EachOutcome) {
  struct Case {
    std::vector<std::string> args;
    Kind kind;
    const char* command;  // "" for none
    const char* said;     // why, or the unknown word
  };
  const Case cases[] = {
      {{}, Kind::NoCommand, "", ""},
      {{"frob"}, Kind::UnknownCommand, "", "frob"},
      {{"frob", "run", "E", "--line", "1"}, Kind::UnknownCommand, "", "frob"},
      {{"run", "E", "--line", "3"}, Kind::Run, "run", ""},
      // A command's name is a word like any other once a command is chosen.
      {{"run", "help", "--line", "3"}, Kind::Run, "run", ""},
      {{"run", "E"}, Kind::BadUse, "run", "--line is required"},
      {{"run", "--line", "3"}, Kind::BadUse, "run", ""},
      {{"run", "E", "F", "--line", "3"}, Kind::BadUse, "run", ""},
      {{"run", "E", "--line", "0"}, Kind::BadUse, "run", "--line takes a whole number 1 to 255"},
      {{"run", "E", "--line", "-1"}, Kind::BadUse, "run", "--line takes a whole number 1 to 255"},
      {{"run", "E", "--line", "3", "--seconds", "11"},
       Kind::BadUse,
       "run",
       "--seconds takes 0.5 to 10"},
      {{"run", "E", "--line"}, Kind::BadUse, "run", "--line needs a value"},
      {{"run", "E", "--line", "3", "--speed", "9"}, Kind::BadUse, "run", "unknown option --speed"},
      {{"note", "--word", "no"}, Kind::BadUse, "note", "--word takes any word but no"},
      // Help wins over whatever else is wrong.
      {{"run", "E", "--line", "x", "--speed", "--help"}, Kind::Help, "run", ""},
      {{"run", "-h"}, Kind::Help, "run", ""},
      {{"--help"}, Kind::Help, "", ""},
      {{"-h"}, Kind::Help, "", ""},
      {{"help"}, Kind::Help, "", ""},
      {{"help", "note"}, Kind::Help, "note", ""},
      {{"help", "frob"}, Kind::UnknownCommand, "", "frob"},
      {{"help", "run", "note"}, Kind::BadUse, "help", ""},
  };
  for (const Case& c : cases) {
    std::string args;
    for (const std::string& a : c.args) args += a + " ";
    SCOPED_TRACE(args);
    TProgram program;
    const TParse p = program.Parse(c.args);
    EXPECT_EQ(p.kind, c.kind);
    EXPECT_EQ(p.command ? p.command->get_name() : "", c.command);
    EXPECT_EQ(c.kind == Kind::UnknownCommand ? p.word : p.why, c.said);
  }
}

// Given again, a value replaces the last; a checked option sees each.
TEST(CliParse, ValuesAsGiven) {
  TProgram program;
  ASSERT_EQ(program
                .Parse({"run", "run", "--line", "2", "--line=7", "-o", "a", "--output", "b",
                        "--seconds", "1.5", "--all"})
                .kind,
            Kind::Run);
  EXPECT_EQ(program.entry, "run");
  EXPECT_EQ(program.line, 7);
  EXPECT_EQ(program.out, "b");
  EXPECT_EQ(program.seconds, 1.5);
  EXPECT_TRUE(program.all);

  TProgram noted;
  ASSERT_EQ(noted.Parse({"note", "--word", "a", "--word", "-b"}).kind, Kind::Run);
  EXPECT_EQ(noted.words, (std::vector<std::string>{"a", "-b"}));
}

TEST(CliParse, HelpFromTheDeclarations) {
  TProgram program;
  EXPECT_EQ(qir::cli::HelpText(*program.run),
            "usage: prog run ENTRY --line N [--seconds S] [--output OUT] [--all]\n"
            "\n"
            "Runs.\n"
            "  ENTRY         the entry\n"
            "  --line N      the line\n"
            "  --seconds S   the time\n"
            "  --output OUT  the file (also -o)\n"
            "  --all         everything\n");
  // A description longer than the console is broken under itself.
  EXPECT_EQ(qir::cli::HelpText(*program.note),
            "usage: prog note [--word W]\n"
            "\n"
            "Notes.\n"
            "  --word W  a word the note keeps, any word at all but the one word it will not\n"
            "            keep, which is no\n");
  EXPECT_EQ(qir::cli::ProgramUsage(*program.app),
            "usage:\n"
            "  prog run ENTRY --line N [--seconds S] [--output OUT] [--all]\n"
            "  prog note [--word W]\n"
            "  prog help [COMMAND]\n"
            "prog help COMMAND: more\n");
  EXPECT_EQ(qir::cli::UsageLine(*program.note), "usage: prog note [--word W]");
}

// A usage line longer than 100 columns is broken under its first argument.
TEST(CliParse, LongUsageIsBroken) {
  TProgram program;
  CLI::App* wide = qir::cli::AddCommand(*program.app, "wide", "Many options.\n");
  std::string value;
  for (const char* name : {"--first-option", "--second-option", "--third-option", "--fourth-option",
                           "--fifth-option", "--sixth-option"})
    qir::cli::AddText(*wide, name, "VALUE", "one", value);
  EXPECT_EQ(qir::cli::UsageLine(*wide),
            "usage: prog wide [--first-option VALUE] [--second-option VALUE] "
            "[--third-option VALUE]\n"
            "                 [--fourth-option VALUE] [--fifth-option VALUE] "
            "[--sixth-option VALUE]");
}

}  // namespace
