// The sound player on Windows: winmm's PlaySound, asynchronous, with the
// file checked first so that a file that is no WAV fails here as on Linux.
#include "qir/platform/Sound.h"

#include "Win32Api.h"
#include "common/ErrorRecord.h"
#include "qir/platform/Wav.h"
#include "win32/Wide.h"

// winmm.dll, documented in <mmsystem.h> (left out by WIN32_LEAN_AND_MEAN).
extern "C" __declspec(dllimport) BOOL WINAPI
    PlaySoundW(LPCWSTR pszSound, HMODULE hmod, DWORD fdwSound);

namespace qir::platform {

namespace {

constexpr DWORD kSndAsync = 0x0001;
constexpr DWORD kSndNoDefault = 0x0002;
constexpr DWORD kSndFilename = 0x00020000;

}  // namespace

bool PlayWavFile(const std::string& path) {
  StopSound();  // as PlaySound itself does, also when this one cannot start
  const std::wstring wide = win32::Widen(path);
  if (GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES) return Fail();
  WavSound sound;
  if (!ReadWavFile(path, sound)) {
    RecordError({ErrorKind::Other, 0, "not a WAV file of PCM samples", ""});
    return false;
  }
  SetLastError(0);
  if (PlaySoundW(wide.c_str(), nullptr, kSndFilename | kSndAsync | kSndNoDefault)) return true;
  // PlaySound sets no error code of its own; without one it has no output.
  Error e = SystemError();
  if (e.kind == ErrorKind::None) e = {ErrorKind::Other, 0, "no sound output", ""};
  RecordError(e);
  return false;
}

void StopSound() { PlaySoundW(nullptr, nullptr, 0); }

}  // namespace qir::platform
