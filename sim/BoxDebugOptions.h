// The text forms of the debug mode's settings: boxsim's --debug-* options
// and their key=value lines in a box's config file.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "BoxDebug.h"

namespace qir::sim {

// "--debug-stream-id", "--debug-lines", ...: the options, each with the
// name of its value and what it sets.
struct DebugOptionText {
  const char* option;
  const char* value;
  const char* help;
};
std::span<const DebugOptionText> DebugOptionTexts();
// False, with `error` set, when the value does not parse.
bool ApplyDebugOption(const std::string& option, const std::string& value, DebugConfig& config,
                      std::string& error);

// "odd-replies=K", "silent=K", "refuse-writes=K", "unplug=K", "no".
std::optional<DebugFault> ParseDebugFault(const std::string& text);
std::string DebugFaultText(const DebugFault& fault);

// "debug-stream-id=..." lines, and reading one key back (false when the
// key is a debug key whose value does not parse; `known` tells whether it
// was one).
std::string DebugConfigText(const DebugConfig& config);
bool ParseDebugConfigKey(const std::string& key, const std::string& value, DebugConfig& config,
                         bool& known);

}  // namespace qir::sim
