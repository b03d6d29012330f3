// What qirtool's terminal commands share: the terminal's host on a console
// (what the box sends as UTF-8 text, messages as the window shows them) and
// their small argument parser.
#pragma once

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "UnitTerminalLogic.h"

namespace qir::tool {

class TConsoleTerminalHost : public qir::TTerminalHost {
 public:
  bool showLog = true;           // print what the box sends
  bool timestamps = false;       // each printed line starts with the time it began
  std::FILE* logFile = nullptr;  // also written here when set

  struct Verdict {
    bool made = false;
    bool pass = false;
    unsigned reportedLines = 0;
  };
  Verdict fsk, dtmf;

  void ShowMessage(qir::MsgKind kind, const std::string& text) override;
  void LogAppended(std::string_view text) override;
  void LogCleared() override {}
  void SetIndicator(qir::TIndicator, qir::TColour) override {}
  void EnableChannelControls(bool) override {}
  void SelfTestVerdict(qir::TIndicator which, bool pass, unsigned reportedLines) override;
  // Ends a line left open by the box's text, so a message starts on its own.
  void EndLine();

 private:
  void Write(const std::string& text);
  bool atLineStart_ = true;
};

// Words and "--name value" options; `flags` are options without a value.
struct TArgs {
  std::vector<std::string> words;
  std::map<std::string, std::string> options;
  std::set<std::string> flags;
};
// False with `error` set for an unknown option or a missing value.
bool ParseArgs(const std::vector<std::string>& args, const std::set<std::string>& valued,
               const std::set<std::string>& flags, TArgs& out, std::string& error);

// The option's value as a whole number from `min` to `max`, left as it is
// when the option was not given. False with `error` set when the value is
// no such number.
bool WholeOption(const TArgs& args, const std::string& name, long long min, long long max,
                 long long& out, std::string& error);

// The --rate option, a speed the speed box holds (300 to 921600); 115200
// when not given. False with `error` set for any other value.
bool RateOption(const TArgs& args, std::string& rate, std::string& error);

// "qirtool: cannot open ENTRY: why" to stderr (why the channel's last Open
// failed); 1 for the exit status.
int CannotOpen(const std::string& entry, const qir::TCDC& channel);

}  // namespace qir::tool
