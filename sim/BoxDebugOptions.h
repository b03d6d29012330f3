// The text forms of the debug mode's settings: boxsim's --debug-* options
// and their key=value lines in a box's config file.
#pragma once

#include <optional>
#include <string>

#include "BoxDebug.h"

namespace qir::sim {

// "--debug-stream-id", "--debug-lines", ... : options that take a value.
bool IsDebugOption(const std::string& option);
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
