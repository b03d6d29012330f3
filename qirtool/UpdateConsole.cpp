#include "UpdateConsole.h"

#include <algorithm>
#include <cstdio>
#include <iostream>

#include "ConsoleText.h"
#include "RestartWait.h"
#include "UnitCDC.h"
#include "UnitMainLogic.h"
#include "UnitUFile.h"
#include "qir/platform/Console.h"

namespace qir::tool {

namespace {

// The question as the console shows it: the versions, the box's and the
// file's, in Windows-1252 as the window shows them, their control characters
// made visible.
std::string ShownQuestion(const std::string& text, const std::string& newVersion) {
  std::string old;
  if (!ParseUpdateQuestion(text, newVersion, old)) return VisibleWindows1252(text);
  return UpdateQuestion(VisibleWindows1252(old), VisibleWindows1252(newVersion));
}

int Percent(const TBoxOutcome& o) {
  return o.size > 0 ? static_cast<int>(int64_t{o.position} * 100 / o.size) : 0;
}

// What a box's line and its summary row say after the state.
std::string Detail(const TBoxOutcome& o) {
  if (o.state == TBoxState::Failed || o.state == TBoxState::Skipped)
    return ": " + VisibleWindows1252(o.result);
  if (o.state == TBoxState::Updated && !o.back) {
    const std::string why = NotBackReason(o.restart);
    if (!why.empty()) return " (" + why + ")";
  }
  return "";
}

std::mutex g_listMutex;

}  // namespace

bool YesAnswer(const std::string& answer) {
  return answer == "y" || answer == "Y" || answer == "yes" || answer == "Yes" || answer == "YES";
}

bool TConsoleHost::AskYesNo(const std::string& text) {
  EndProgressLine();
  platform::PrintOut(stdout, "%s\n", ShownQuestion(text, file_.Version()).c_str());
  if (yes_) {
    std::printf("[Yes/No] Yes\n");
    std::fflush(stdout);
    return true;
  }
  std::printf("[Yes/No] ");
  std::fflush(stdout);
  std::string answer;
  if (!std::getline(std::cin, answer)) return false;
  return YesAnswer(answer);
}

void TConsoleHost::ShowMessage(MsgKind kind, const std::string& text) {
  EndProgressLine();
  std::FILE* out = kind == MsgKind::Error ? stderr : stdout;
  platform::PrintOut(out, "%s\n", text.c_str());
  std::fflush(out);
}

void TConsoleHost::ShowProgress(int32_t position, int32_t maximum) {
  const int percent = maximum > 0 ? static_cast<int>(int64_t{position} * 100 / maximum) : 0;
  if (percent == lastPercent_) return;
  lastPercent_ = percent;
  std::printf("\rUpdate Progress: %3d%% (%d of %d bytes)", percent, position, maximum);
  std::fflush(stdout);
  lineOpen_ = true;
}

void TConsoleHost::CloseProgress() {
  EndProgressLine();
  lastPercent_ = -1;
}

// Flushed at once: a message that follows may go to the unbuffered
// standard error, which would otherwise overtake the line end.
void TConsoleHost::EndProgressLine() {
  if (!lineOpen_) return;
  std::printf("\n");
  std::fflush(stdout);
  lineOpen_ = false;
}

TStrings ListedDevices() {
  std::lock_guard lock(g_listMutex);
  TStrings list;
  TCDC::ListDevices(&list);
  return list;
}

TRestartFound AwaitRestartOf(const std::string& entry, const std::function<bool()>& stopped) {
  TRestartProbe probe = BoxProbe(entry);
  probe.listed = [entry] {
    const TStrings list = ListedDevices();
    return std::find(list.begin(), list.end(), entry) != list.end();
  };
  const TRestartEnd end = AwaitRestart(probe, stopped);
  return {RestartWord(end), end == TRestartEnd::Back || end == TRestartEnd::Answered};
}

TManyConsole::TManyConsole(const std::vector<std::string>& entries, bool terminal)
    : terminal_(terminal) {
  for (const auto& e : entries) AddBox(e);
}

void TManyConsole::AddBox(const std::string& entry) {
  shown_.push_back(VisibleUtf8(entry));
  width_ = std::max(width_, shown_.back().size());
  lines_.emplace_back();
  ended_.push_back(false);
  lastTenth_.push_back(-1);
}

void TManyConsole::Event(size_t box, const TBoxOutcome& o) {
  std::lock_guard lock(mutex_);
  // A station's boxes start on threads of their own: a later one's first
  // event may come first.
  while (box >= lines_.size()) AddBox("");
  if (shown_[box].empty()) {
    shown_[box] = VisibleUtf8(o.entry);
    width_ = std::max(width_, shown_[box].size());
  }
  const std::string line = LineOf(box, o);
  if (terminal_) {
    lines_[box] = line;
    ended_[box] = IsEnd(o.state);
    Redraw();
    return;
  }
  // A script gets each tenth of the progress, not each percent.
  if (o.state == TBoxState::Updating) {
    const int tenth = Percent(o) / 10;
    if (tenth == lastTenth_[box]) return;
    lastTenth_[box] = tenth;
  }
  platform::PrintOut(stdout, "%s\n", line.c_str());
  std::fflush(stdout);
}

bool TManyConsole::Ask(const std::vector<TAskedBox>& boxes, const std::string& newVersion,
                       bool yes) {
  std::lock_guard lock(mutex_);
  std::string text;
  for (const auto& b : boxes)
    text += VisibleUtf8(b.entry) + ": Old Version: " + VisibleWindows1252(b.oldVersion) +
            (b.sameVersion ? " (the file's version: skipped)" : "") + "\n";
  text +=
      "New Version: " + VisibleWindows1252(newVersion) + "\n\nDo you want to continue?\n[Yes/No] ";
  platform::PrintOut(stdout, "%s", text.c_str());
  // The lines start afresh below the question.
  drawn_ = 0;
  top_ = 0;
  if (yes) {
    std::printf("Yes\n");
    std::fflush(stdout);
    return true;
  }
  std::fflush(stdout);
  std::string answer;
  if (!std::getline(std::cin, answer)) return false;
  return YesAnswer(answer);
}

void TManyConsole::Note(const std::string& text) {
  std::lock_guard lock(mutex_);
  platform::PrintOut(stdout, "%s\n", text.c_str());
  std::fflush(stdout);
  drawn_ = 0;
}

void TManyConsole::Summary(const std::vector<TBoxOutcome>& outcomes) {
  std::lock_guard lock(mutex_);
  std::string text = "\nSummary:\n";
  for (size_t i = 0; i < outcomes.size(); ++i) {
    const auto& o = outcomes[i];
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%7.1f s",
                  static_cast<double>(o.endMs - o.startMs) / 1000);
    const std::string shown = VisibleUtf8(o.entry);
    text += "  " + Padded(shown) + "  " + seconds + "  " + BoxStateName(o.state) + Detail(o) + "\n";
  }
  platform::PrintOut(stdout, "%s", text.c_str());
  std::fflush(stdout);
}

std::string TManyConsole::Padded(const std::string& s) const {
  return s + std::string(width_ > s.size() ? width_ - s.size() : 0, ' ');
}

std::string TManyConsole::LineOf(size_t box, const TBoxOutcome& o) const {
  std::string line = (terminal_ ? Padded(shown_[box]) : shown_[box]) + ": ";
  line += BoxStateName(o.state);
  // Appended piece by piece: GCC 12 at -O3 takes "text" + string&& for an overlap.
  if (o.state == TBoxState::Updating) {
    line += ' ';
    line += std::to_string(Percent(o));
    line += "% (";
    line += std::to_string(o.position);
    line += " of ";
    line += std::to_string(o.size);
    line += " bytes)";
  }
  return line + Detail(o);
}

// The boxes' lines again, over the ones drawn before. The ended lines at
// the top stay as drawn, so that a station's run, whose lines grow all day,
// rewrites only the lines from its oldest running box on.
void TManyConsole::Redraw() {
  std::string text;
  if (drawn_ > 0) text += "\x1b[" + std::to_string(drawn_) + "A";
  for (size_t i = top_; i < lines_.size(); ++i) text += "\r\x1b[K" + lines_[i] + "\n";
  drawn_ = lines_.size() - top_;
  for (; top_ < lines_.size() && ended_[top_]; ++top_) --drawn_;
  platform::PrintOut(stdout, "%s", text.c_str());
  std::fflush(stdout);
}

}  // namespace qir::tool
