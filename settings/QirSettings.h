// Values shared by the box's firmware and the programs. Built-in defaults,
// optionally replaced by "qir.ini" beside the program (or a file a caller
// names). Their values are never logged or shown.
#pragma once

#include <cstdint>
#include <string>

namespace qir {

struct SharedSettings {
  // Text in the box's answer to "@" by which a box is recognised.
  std::string identMarker;
  // Debug access value: seed + sum(b[i] * w[i]), w[0] = firstWeight,
  // w[i+1] = w[i] * factor, all 32-bit wrapping.
  uint32_t debugSeed = 0;
  uint32_t debugFirstWeight = 0;
  uint32_t debugFactor = 0;
  // Update file record key: seed of its derivation and per-record step.
  uint32_t recordKeySeed = 0;
  uint32_t recordKeyStep = 0;
};

SharedSettings DefaultSettings();

// Reads "key=value" lines (identMarker, debugSeed, debugFirstWeight,
// debugFactor, recordKeySeed, recordKeyStep; numbers decimal or 0x-hex) over
// `into`. Unknown keys and malformed lines are ignored. False when the file
// cannot be read.
bool LoadSettingsFile(const std::string& path, SharedSettings& into);

// Process-wide settings: defaults, then "qir.ini" beside the program if
// present. Loaded on first use.
const SharedSettings& Settings();
// For tests: replace the process-wide settings.
void OverrideSettings(const SharedSettings& s);

}  // namespace qir
