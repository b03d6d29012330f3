#include "BoxDebugOptions.h"

#include <sstream>

#include "BoxSimConfig.h"
#include "NumberText.h"

namespace qir::sim {

namespace {

struct FaultName {
  const char* name;
  DebugFault::Kind kind;
};
constexpr FaultName kFaults[] = {{"odd-replies", DebugFault::Kind::OddReplies},
                                 {"silent", DebugFault::Kind::Silent},
                                 {"refuse-writes", DebugFault::Kind::RefuseWrites},
                                 {"unplug", DebugFault::Kind::Unplug}};

// Option and config key share one name: "--debug-lines" is "debug-lines".
bool Apply(const std::string& key, const std::string& value, DebugConfig& c, std::string& error) {
  // Decimal, or hexadecimal after "0x".
  auto number = [&](long long min, long long max, const char* what) -> std::optional<long long> {
    const bool hex = value.rfind("0x", 0) == 0;
    if (auto n = ParseWhole(hex ? value.substr(2) : value, min, max, hex ? 16 : 10)) return n;
    error = "--" + key + " takes " + what;
    return std::nullopt;
  };
  if (key == "debug-stream-id") {
    auto n = number(0, 0xFFFFFFFFLL, "a 32-bit number");
    if (!n) return false;
    c.streamId = static_cast<uint32_t>(*n);
  } else if (key == "debug-lines") {
    auto n = number(-1, 255, "0 to 255");
    if (!n) return false;
    c.lineCount = static_cast<int>(*n);
  } else if (key == "debug-option" || key == "debug-interleave") {
    auto n = number(0, 255, "0 to 255");
    if (!n) return false;
    (key == "debug-option" ? c.optionByte : c.interleave) = static_cast<uint8_t>(*n);
  } else if (key == "debug-sample-rate") {
    auto n = number(1, 1'000'000, "1 to 1000000");
    if (!n) return false;
    c.sampleRate = static_cast<uint32_t>(*n);
  } else if (key == "debug-burst") {
    if (value != "yes" && value != "no") return error = "--debug-burst takes yes or no", false;
    c.burst = value == "yes";
  } else if (key == "debug-fault") {
    auto f = ParseDebugFault(value);
    if (!f) return error = "unknown debug fault " + value, false;
    c.fault = *f;
  } else {
    return error = "unknown option --" + key, false;
  }
  return true;
}

}  // namespace

std::span<const DebugOptionText> DebugOptionTexts() {
  static constexpr DebugOptionText kTexts[] = {
      {"--debug-stream-id", "N", "the stream id the debug handshake reports, 32 bits"},
      {"--debug-lines", "N",
       "the line count the debug handshake reports, 0 to 255 (default: the box's lines)"},
      {"--debug-option", "N", "the handshake's option byte, 0 to 255 (default 1)"},
      {"--debug-interleave", "N", "the handshake's interleave byte, 0 to 255 (default 0)"},
      {"--debug-sample-rate", "HZ", "samples per second and line, 1 to 1000000 (default 8000)"},
      {"--debug-burst", "yes|no", "yes: every data request gets a whole reply at once"},
      {"--debug-fault", "FAULT",
       "odd-replies=K, silent=K, refuse-writes=K or unplug=K: from data request K on, replies "
       "3 bytes short of whole groups, no replies, no more writes taken, or the box leaves the "
       "bus; no (the default): none"},
  };
  return kTexts;
}

bool ApplyDebugOption(const std::string& option, const std::string& value, DebugConfig& config,
                      std::string& error) {
  return Apply(option.substr(2), value, config, error);
}

std::optional<DebugFault> ParseDebugFault(const std::string& text) {
  if (text == "no") return DebugFault{};
  for (const FaultName& f : kFaults) {
    const std::string prefix = std::string(f.name) + "=";
    if (text.rfind(prefix, 0) != 0) continue;
    auto k = ParseNumber(text.substr(prefix.size()), 0, 1'000'000'000);
    if (!k) return std::nullopt;
    return DebugFault{f.kind, static_cast<int>(*k)};
  }
  return std::nullopt;
}

std::string DebugFaultText(const DebugFault& fault) {
  for (const FaultName& f : kFaults)
    if (f.kind == fault.kind) return std::string(f.name) + "=" + std::to_string(fault.after);
  return "no";
}

std::string DebugConfigText(const DebugConfig& c) {
  std::ostringstream out;
  out << "debug-stream-id=" << c.streamId << "\n"
      << "debug-lines=" << c.lineCount << "\n"
      << "debug-option=" << int{c.optionByte} << "\n"
      << "debug-interleave=" << int{c.interleave} << "\n"
      << "debug-sample-rate=" << c.sampleRate << "\n"
      << "debug-burst=" << (c.burst ? "yes" : "no") << "\n"
      << "debug-fault=" << DebugFaultText(c.fault) << "\n";
  return out.str();
}

bool ParseDebugConfigKey(const std::string& key, const std::string& value, DebugConfig& config,
                         bool& known) {
  known = key.rfind("debug-", 0) == 0;
  if (!known) return true;
  std::string error;
  return Apply(key, value, config, error);
}

}  // namespace qir::sim
