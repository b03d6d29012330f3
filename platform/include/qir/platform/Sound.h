// Playing a WAV file through the computer's sound output.
//
// Linux: when simulated boxes listen in the prefix (see
// qir/platform/linux/SoundInlet.h), the
// sound goes to them instead of the sound card, as in the field the
// computer's sound output reaches the box's telephone lines.
#pragma once

#include <string>

namespace qir::platform {

// Starts playing a WAV file asynchronously; a new call stops the one playing.
// false when playback could not start (missing or unreadable file, not a WAV
// file, no output device), with the reason in LastError().
bool PlayWavFile(const std::string& path);
// Stops what is playing; nothing when silent.
void StopSound();

}  // namespace qir::platform
