// The update of several boxes at once from one loaded file: each box runs
// the one-box procedure (UpdateDevice) on a thread and a channel of its own,
// and the run asks its question once, when every box has reached its
// question or ended. For the console, and later a station and a window.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "UnitMainLogic.h"

namespace qir {

class TUFile;

enum class TBoxState {
  Entering,    // asking for the update mode and reopening
  Asking,      // at the question, waiting for the run's answer
  Updating,    // sending records
  Restarting,  // updated; waiting for the restarted box
  Updated,
  Skipped,  // it already had the file's version
  Failed,
};

// "entering", "asking", ...: the words the console and the reports show.
const char* BoxStateName(TBoxState state);
bool IsEnd(TBoxState state);

// What one box did; complete once its state is an end.
struct TBoxOutcome {
  std::string entry;
  TBoxState state = TBoxState::Entering;
  std::string oldVersion;  // as the box reported it; empty until it did
  std::string result;      // the procedure's result text ("OK", "Abort by user!", ...)
  std::string restart;     // what the wait after the update found; empty when none ran
  bool back = false;       // the restarted box came back (see restart)
  int32_t position = 0;    // bytes of the file sent so far
  int32_t size = 0;        // bytes of the file
  std::chrono::system_clock::time_point start, end;
  uint64_t startMs = 0, endMs = 0;  // platform::Clock()'s 64-bit time
};

// A box at the question.
struct TAskedBox {
  std::string entry;
  std::string oldVersion;
  bool sameVersion = false;  // will be answered No when skipSame is set
};

// After a successful update, on the box's thread: waits for the restarted
// box and says what it found, and whether the box is back.
struct TRestartFound {
  std::string text;
  bool back = false;
};

struct TManyUpdate {
  std::vector<std::string> entries;
  // The question for the whole run; true for Yes. Called once at most, on
  // the thread that called RunUpdateMany, with the boxes at the question
  // (never called when none is, or when each of them is skipped).
  std::function<bool(const std::vector<TAskedBox>& boxes, const std::string& newVersion)> ask;
  // A box that already reports the file's version is answered No, and
  // shown as skipped.
  bool skipSame = false;
  // Called from the boxes' threads, one call at a time, in each box's order:
  // the box's index in entries and its outcome so far.
  std::function<void(size_t box, const TBoxOutcome& outcome)> onEvent;
  // Optional; see TRestartFound.
  std::function<TRestartFound(const std::string& entry)> awaitRestart;
  ChannelFactory makeChannel = CreateChannel;
};

// Runs every box to its end and returns the outcomes, in entries' order.
std::vector<TBoxOutcome> RunUpdateMany(const TUFile& file, const TManyUpdate& run);

}  // namespace qir
