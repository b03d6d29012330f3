// What qirtool update and qirtool station show: the one-box question and
// progress, and, over several boxes, one line per box and the summary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Host.h"
#include "Types.h"
#include "UnitMainUpdateMany.h"

namespace qir {
class TUFile;
}

namespace qir::tool {

// "y", "yes" and the like.
bool YesAnswer(const std::string& answer);

// One box's update on the console: the question on the terminal, progress
// as one line rewritten in place; --yes answers the question itself.
class TConsoleHost : public THost {
 public:
  TConsoleHost(bool yes, const TUFile& file) : yes_(yes), file_(file) {}

  bool AskYesNo(const std::string& text) override;
  void ShowMessage(MsgKind kind, const std::string& text) override;
  void ShowProgress(int32_t position, int32_t maximum) override;
  void CloseProgress() override;
  void ProcessMessages() override {}
  void SetBusyCursor(bool) override {}

 private:
  void EndProgressLine();

  bool yes_;
  const TUFile& file_;
  bool lineOpen_ = false;
  int lastPercent_ = -1;
};

// The device list, read by one caller at a time: the boxes' waits and a
// station's watch.
TStrings ListedDevices();

// The wait for a box after its update, over ListedDevices. `stopped` may be
// empty.
TRestartFound AwaitRestartOf(const std::string& entry, const std::function<bool()>& stopped = {});

// What a person or a script sees of a run over several boxes. Events come
// from the boxes' threads: one line at a time. A box's number may be new
// (a station's box that appeared): its line is added.
class TManyConsole {
 public:
  TManyConsole(const std::vector<std::string>& entries, bool terminal);

  void Event(size_t box, const TBoxOutcome& o);
  bool Ask(const std::vector<TAskedBox>& boxes, const std::string& newVersion, bool yes);
  // A line of its own above the boxes' lines (which start afresh below it).
  void Note(const std::string& text);
  void Summary(const std::vector<TBoxOutcome>& outcomes);

 private:
  void AddBox(const std::string& entry);
  std::string Padded(const std::string& s) const;
  std::string LineOf(size_t box, const TBoxOutcome& o) const;
  void Redraw();

  std::mutex mutex_;
  bool terminal_;
  std::vector<std::string> shown_, lines_;
  std::vector<bool> ended_;
  std::vector<int> lastTenth_;
  size_t width_ = 0;
  size_t drawn_ = 0;  // lines drawn below the top_ ones
  size_t top_ = 0;    // the leading lines that have ended and stay as drawn
};

}  // namespace qir::tool
