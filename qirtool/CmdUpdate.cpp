// qirtool update: the firmware update from the console, the same procedure
// and messages as the main window's Update button.
#include <cstdio>
#include <iostream>
#include <string>

#include "Commands.h"
#include "Host.h"
#include "UnitCDC.h"
#include "UnitMainLogic.h"
#include "UnitUFile.h"
#include "qir/platform/Console.h"

namespace {

const char kUsage[] = "ENTRY FILE [--yes]";

// The question on the terminal; progress as one line rewritten in place.
class TConsoleHost : public qir::THost {
 public:
  explicit TConsoleHost(bool yes) : yes_(yes) {}

  bool AskYesNo(const std::string& text) override {
    EndProgressLine();
    std::printf("%s\n", text.c_str());
    if (yes_) {
      std::printf("[Yes/No] Yes\n");
      std::fflush(stdout);
      return true;
    }
    std::printf("[Yes/No] ");
    std::fflush(stdout);
    std::string answer;
    if (!std::getline(std::cin, answer)) return false;
    return answer == "y" || answer == "Y" || answer == "yes" || answer == "Yes" || answer == "YES";
  }

  void ShowMessage(qir::MsgKind kind, const std::string& text) override {
    EndProgressLine();
    std::FILE* out = kind == qir::MsgKind::Error ? stderr : stdout;
    qir::platform::PrintOut(out, "%s\n", text.c_str());
    std::fflush(out);
  }

  void ShowProgress(int32_t position, int32_t maximum) override {
    const int percent = maximum > 0 ? static_cast<int>(int64_t{position} * 100 / maximum) : 0;
    if (percent == lastPercent_) return;
    lastPercent_ = percent;
    std::printf("\rUpdate Progress: %3d%% (%d of %d bytes)", percent, position, maximum);
    std::fflush(stdout);
    lineOpen_ = true;
  }

  void CloseProgress() override {
    EndProgressLine();
    lastPercent_ = -1;
  }
  void ProcessMessages() override {}
  void SetBusyCursor(bool) override {}

 private:
  void EndProgressLine() {
    if (!lineOpen_) return;
    std::printf("\n");
    lineOpen_ = false;
  }

  bool yes_;
  bool lineOpen_ = false;
  int lastPercent_ = -1;
};

int RunUpdate(const std::vector<std::string>& args) {
  std::vector<std::string> positional;
  bool yes = false;
  for (const auto& a : args) {
    if (a == "--yes" || a == "-y") yes = true;
    else positional.push_back(a);
  }
  if (positional.size() != 2) {
    std::fprintf(stderr, "usage: qirtool update %s\n", kUsage);
    return 2;
  }
  TConsoleHost host(yes);
  qir::TUFile file;
  if (!qir::LoadUpdateFile(host, file, positional[1])) return 1;
  const std::string result = qir::UpdateDevice(host, file, positional[0]);
  if (result == "OK") return 0;
  // The window's message alone; the console also says why the box was out of reach.
  if (const std::string why = qir::ReachReason(positional[0]); !why.empty())
    qir::platform::PrintOut(stderr, "%s\n", why.c_str());
  return 1;
}

const qir::tool::Registrar kUpdate({"update", kUsage, RunUpdate});

}  // namespace
