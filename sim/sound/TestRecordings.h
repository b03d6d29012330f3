// The terminal's two test recordings, made here to the standards the box's
// receivers follow: caller-ID FSK and DTMF carrying the test number.
#pragma once

#include <cstdint>
#include <string>

#include "Signal.h"

namespace qir::sim {

inline constexpr char kFskRecordingName[] = "FSK 1234567890.WAV";
inline constexpr char kDtmfRecordingName[] = "DTMF 1234567890C.WAV";
inline constexpr uint32_t kRecordingRate = 8000;

// Bell 202 MDMF (date, time and number) of the test number, with a little
// silence before and after.
Samples FskTestRecording(uint32_t rate = kRecordingRate);
// The test number's digits and then C, the end mark.
Samples DtmfTestRecording(uint32_t rate = kRecordingRate);

// Writes both, as 8 kHz mono 16-bit PCM WAV files, into `dir` (which must
// exist); false with `error` set when a file cannot be written.
bool WriteTestRecordings(const std::string& dir, std::string& error);

}  // namespace qir::sim
