// qirtool update's wait for the box to restart after taking new firmware,
// so that the next command of a batch finds it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "UnitMainLogic.h"  // ChannelFactory

namespace qir::tool {

// What the wait looks at.
struct TRestartProbe {
  std::function<bool()> listed;   // the entry is in the device list now
  std::function<bool()> answers;  // the box answers the identify command now
};

enum class TRestartEnd {
  Back,      // it left the list and is listed again
  Answered,  // it never left the list and answers "@"
  Stayed,    // it never left the list and did not answer
  NotBack,   // it left and was not listed again in time
  Stopped,   // the wait was ended before the box was back
};

// The word the reports keep: "back", "answered", "stayed", "not back",
// "stopped".
const char* RestartWord(TRestartEnd end);
// Why a box is not back, for a person: "not back in the device list 15 s
// after the update"; empty for an end that is back (Back, Answered) and for
// a text that is no RestartWord.
std::string NotBackReason(TRestartEnd end);
std::string NotBackReason(const std::string& word);

// Milliseconds of the wait.
inline constexpr uint32_t kRestartPollMs = 50;
// A box that leaves the list does so well within this: nothing is sent to
// one that may still be in its update mode, where "@" would be taken as a
// record.
inline constexpr uint32_t kRestartFirstAskMs = 500;
inline constexpr uint32_t kRestartAskEveryMs = 250;
// A box still listed and silent by then is taken to have restarted.
inline constexpr uint32_t kRestartStayMs = 2000;
inline constexpr uint32_t kRestartLimitMs = 15000;

// Polls until the box is back: listed again after it left, or, while it
// never left, answering "@"; or until `stopped` holds (when given). On
// platform::Clock().
TRestartEnd AwaitRestart(const TRestartProbe& probe, const std::function<bool()>& stopped = {});

// Whether the box answers "@" with the identification marker, at the fast
// speed or else at the slow one (the speeds of the box's protocols).
bool AnswersIdentify(const std::string& entry, const ChannelFactory& makeChannel = CreateChannel);

// The probe on a real entry: the device list and AnswersIdentify.
TRestartProbe BoxProbe(const std::string& entry);

}  // namespace qir::tool
