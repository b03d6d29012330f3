#include "CommandLine.h"

#include <algorithm>

namespace qir::cli {

namespace {

// Help text fits a console of 80 columns. A usage line stays whole up to
// 100, so that it reads as one line where it can; only boxsim attach's is
// broken.
constexpr size_t kTextWidth = 79;
constexpr size_t kUsageWidth = 100;
const char kHelpName[] = "help";

// Answered as soon as it is read, so help is shown whatever else is wrong.
void AddHelpFlag(CLI::App& app) {
  app.set_help_flag();
  app.add_flag_callback(
         "-h,--help", [] { throw CLI::CallForHelp(); }, "prints this help")
      ->trigger_on_parse();
}

bool IsHelpFlag(const CLI::Option* o) { return o->check_lname("help"); }

std::vector<const CLI::Option*> Shown(const CLI::App& app) {
  std::vector<const CLI::Option*> shown =
      app.get_options([](const CLI::Option* o) { return !IsHelpFlag(o); });
  std::stable_partition(shown.begin(), shown.end(),
                        [](const CLI::Option* o) { return o->get_positional(); });
  return shown;
}

std::vector<std::string> Names(const CLI::Option* o) {
  std::vector<std::string> names;
  for (const std::string& l : o->get_lnames()) names.push_back("--" + l);
  for (const std::string& s : o->get_snames()) names.push_back("-" + s);
  return names;
}

// "ENTRY", or the option's first long name and its value: "--line N".
std::string Term(const CLI::Option* o) {
  if (o->get_positional()) return o->get_name(true);
  std::string term = Names(o).front();
  if (o->get_items_expected_max() > 0 && !o->get_type_name().empty())
    term += " " + o->get_type_name();
  return term;
}

std::string FullName(const CLI::App& command) {
  const CLI::App* program = command.get_parent();
  return program ? program->get_name() + " " + command.get_name() : command.get_name();
}

// Words after `lead`, a space before each; a line that would pass `width`
// is broken and the next indented by `indent`.
std::string Wrap(std::string lead, const std::vector<std::string>& words, size_t indent,
                 size_t width) {
  size_t column = lead.size();
  for (const std::string& w : words) {
    if (column + 1 + w.size() > width && column > indent) {
      lead += "\n" + std::string(indent, ' ');
      column = indent;
    } else {
      lead += ' ', ++column;
    }
    lead += w;
    column += w.size();
  }
  return lead;
}

std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  for (size_t at = 0; at < text.size();) {
    const size_t end = std::min(text.find(' ', at), text.size());
    if (end > at) words.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return words;
}

std::string UsageAfter(const std::string& lead, const CLI::App& command) {
  std::vector<std::string> terms;
  for (const CLI::Option* o : Shown(command))
    terms.push_back(o->get_required() ? Term(o) : "[" + Term(o) + "]");
  const std::string head = lead + FullName(command);
  return Wrap(head, terms, head.size() + 1, kUsageWidth);
}

const CLI::App* Chosen(const CLI::App& program) {
  const std::vector<CLI::App*> chosen = program.get_subcommands();
  return chosen.empty() ? nullptr : chosen.front();
}

bool LacksAWord(const CLI::App& command) {
  for (const CLI::Option* o : command.get_options())
    if (o->get_positional() && o->get_required() && o->count() == 0) return true;
  return false;
}

// What the words that no argument or option took say: an option the
// command does not have, or more words than its usage has.
std::string Leftover(const std::vector<std::string>& left) {
  for (const std::string& w : left)
    if (w.size() > 1 && w[0] == '-') return "unknown option " + w;
  return {};
}

TParse HelpAsked(const CLI::App& program, const CLI::App& help) {
  TParse r;
  r.kind = TParse::TKind::Help;
  const std::vector<std::string>& name = help.get_option("COMMAND")->results();
  if (name.empty()) return r;
  for (const CLI::App* c : program.get_subcommands({}))
    if (c->get_name() == name.front()) return r.command = c, r;
  r.kind = TParse::TKind::UnknownCommand;
  r.word = name.front();
  return r;
}

TParse Parsed(const CLI::App& program) {
  TParse r;
  if (!program.remaining().empty()) {
    r.kind = TParse::TKind::UnknownCommand;
    r.word = program.remaining().front();
    return r;
  }
  r.command = Chosen(program);
  if (!r.command) return r;
  if (!r.command->remaining().empty()) {
    r.kind = TParse::TKind::BadUse;
    r.why = Leftover(r.command->remaining());
    return r;
  }
  if (r.command->get_name() == kHelpName) return HelpAsked(program, *r.command);
  r.kind = TParse::TKind::Run;
  return r;
}

// What went wrong, in the words our programs have always used.
std::string Why(const CLI::ParseError& e, const CLI::App* command) {
  const std::string what = e.what();
  if (dynamic_cast<const CLI::RequiredError*>(&e))
    return command && LacksAWord(*command) ? "" : what;
  // CLI11 names the option first: "--set: 1 required N missing".
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&e))
    return what.substr(0, what.find(':')) + " needs a value";
  return what;
}

}  // namespace

// In our words: what a validator says CLI11 prefixes with the option's
// name, what an option's callback throws it leaves as it is.
void Refuse(const std::string& refusal) {
  throw CLI::ValidationError(refusal, CLI::ExitCodes::ValidationError);
}

std::unique_ptr<CLI::App> MakeProgram(const std::string& name, const std::string& footer) {
  auto program = std::make_unique<CLI::App>("", name);
  AddHelpFlag(*program);
  program->require_subcommand(0, 1);
  program->allow_extras();
  program->footer(footer);
  return program;
}

CLI::App* AddCommand(CLI::App& program, const std::string& name, const std::string& description) {
  CLI::App* command = program.add_subcommand(name, description);
  AddHelpFlag(*command);
  command->allow_extras();
  return command;
}

void AddHelpCommand(CLI::App& program) {
  CLI::App* help = AddCommand(program, kHelpName,
                              "Prints the usage, or what a command does and what each of its\n"
                              "arguments and options means.\n");
  help->add_option("COMMAND", "the command to describe");
}

CLI::Option* AddChecked(CLI::App& app, const std::string& name, const std::string& value,
                        const std::string& help, std::function<bool(const std::string&)> take,
                        const std::string& refusal) {
  return app
      .add_option_function<std::vector<std::string>>(
          name,
          [take, refusal](const std::vector<std::string>& values) {
            for (const std::string& v : values)
              if (!take(v)) Refuse(refusal);
          },
          help)
      ->allow_extra_args(false)
      ->type_name(value);
}

CLI::Option* AddText(CLI::App& app, const std::string& name, const std::string& value,
                     const std::string& help, std::string& out) {
  return AddChecked(
      app, name, value, help, [out = &out](const std::string& text) { return *out = text, true; },
      "");
}

CLI::Option* AddDecimal(CLI::App& app, const std::string& name, const std::string& value,
                        const std::string& help, double min, double max, double& out,
                        const std::string& refusal) {
  return AddChecked(
      app, name, value, help,
      [min, max, out = &out](const std::string& text) {
        const std::optional<double> d = ParseDecimal(text, min, max);
        if (d) *out = *d;
        return d.has_value();
      },
      refusal);
}

TParse Parse(CLI::App& program, const std::vector<std::string>& args) {
  if (args.empty()) return {};
  std::vector<std::string> reversed(args.rbegin(), args.rend());  // as CLI11 takes them
  try {
    program.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    TParse r;
    r.kind = TParse::TKind::Help;
    r.command = Chosen(program);
    if (r.command && r.command->get_name() == kHelpName) r.command = nullptr;
    return r;
  } catch (const CLI::ParseError& e) {
    TParse r;
    r.kind = TParse::TKind::BadUse;
    r.command = Chosen(program);
    if (!r.command) return {};  // the program's own flag misused: its usage
    r.why = Why(e, r.command);
    return r;
  }
  return Parsed(program);
}

std::string UsageLine(const CLI::App& command) { return UsageAfter("usage: ", command); }

std::string HelpText(const CLI::App& command) {
  std::string text = UsageLine(command) + "\n\n" + command.get_description();
  if (!text.empty() && text.back() != '\n') text += '\n';
  const std::vector<const CLI::Option*> shown = Shown(command);
  size_t column = 0;
  for (const CLI::Option* o : shown) column = std::max(column, Term(o).size());
  const size_t indent = 2 + column + 2;
  for (const CLI::Option* o : shown) {
    std::string help = o->get_description();
    const std::vector<std::string> names =
        o->get_positional() ? std::vector<std::string>{} : Names(o);
    for (size_t i = 1; i < names.size(); ++i)
      help += (i == 1 ? " (also " : ", ") + names[i] + (i + 1 == names.size() ? ")" : "");
    std::string term = Term(o);
    term.resize(column + 1, ' ');
    text += Wrap("  " + term, Words(help), indent, kTextWidth) + "\n";
  }
  return text;
}

std::string ProgramUsage(const CLI::App& program) {
  std::string text = "usage:\n";
  for (const CLI::App* c : program.get_subcommands({})) text += UsageAfter("  ", *c) + "\n";
  const std::string footer = program.get_footer();
  if (!footer.empty()) text += footer + (footer.back() == '\n' ? "" : "\n");
  return text;
}

}  // namespace qir::cli
