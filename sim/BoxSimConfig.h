// The text forms boxsim uses for a box's settings: command-line values and
// the key=value config file in a box's state folder.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "BoxModel.h"

namespace qir::sim {

// "no-return", "short-first-reply", "bad-checksum=K", "long-ack=K",
// "silent=K", "no"; nothing for anything else.
std::optional<BoxFault> ParseFault(const std::string& text);
std::string FaultText(const BoxFault& fault);

// "1", "2", "3", "5", "A" (or "0") for automatic.
std::optional<int> ParseProtocol(const std::string& text);

// "2" or "1,3": lines 1 to 8 as a set of LineBit bits; nothing for
// anything else. LinesText gives the same form, "none" for no line.
std::optional<uint8_t> ParseLines(const std::string& text);
std::string LinesText(uint8_t lines);

// A whole decimal number within [min, max].
std::optional<long long> ParseNumber(const std::string& text, long long min, long long max);

// key=value lines; unknown keys are ignored by the reader.
std::string ConfigText(const BoxConfig& config, bool usb);
// False when a known key has a value that does not parse.
bool ParseConfigText(const std::string& text, BoxConfig& config, bool& usb);

std::map<std::string, std::string> ParseKeyValues(const std::string& text);

}  // namespace qir::sim
