// What qirtool's terminal commands share: the terminal's host on a console
// (what the box sends as UTF-8 text, its control characters made visible
// on the console but not in the log file; messages as the window shows
// them) and the line speed option.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "UnitTerminalLogic.h"

namespace CLI {
class App;
}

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
  // `shown` to the console, `logged` to the log file.
  void Write(const std::string& shown, const std::string& logged);
  bool atLineStart_ = true;
};

// --rate N, a speed the speed box holds (300 to 921600); `rate` is 115200
// until the option is given.
void AddRate(CLI::App& app, std::string& rate);

// "qirtool: cannot open ENTRY: why" to stderr (why the channel's last Open
// failed); 1 for the exit status.
int CannotOpen(const std::string& entry, const qir::TCDC& channel);

}  // namespace qir::tool
