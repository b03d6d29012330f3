// The sound player on Windows: winmm's PlaySound, asynchronous, with the
// file checked first so that a file that is no WAV fails here as on Linux.
#include "Win32Api.h"

#include "qir/platform/Sound.h"
#include "qir/platform/SoundInlet.h"
#include "qir/platform/Wav.h"

// winmm.dll, documented in <mmsystem.h> (left out by WIN32_LEAN_AND_MEAN).
extern "C" __declspec(dllimport) BOOL WINAPI PlaySoundA(LPCSTR pszSound, HMODULE hmod, DWORD fdwSound);

namespace qir::platform {

namespace {

constexpr DWORD kSndAsync = 0x0001;
constexpr DWORD kSndNoDefault = 0x0002;
constexpr DWORD kSndFilename = 0x00020000;

}  // namespace

bool PlayWavFile(const std::string& path) {
  WavSound sound;
  if (!ReadWavFile(path, sound)) return false;
  return PlaySoundA(path.c_str(), nullptr, kSndFilename | kSndAsync | kSndNoDefault) != FALSE;
}

void StopSound() { PlaySoundA(nullptr, nullptr, 0); }

std::string SoundInletFolder() { return {}; }

int BindSoundInlet(const std::string&, const std::string&) { return -1; }

}  // namespace qir::platform
