// The console's own code page is left alone: wide text needs none, and a
// console shared with the shell keeps what the user set.
#include "qir/platform/Console.h"

#include <io.h>

#include <algorithm>

#include "Win32Api.h"
#include "win32/Wide.h"

// shell32.dll, documented in <shellapi.h> (left out by WIN32_LEAN_AND_MEAN).
extern "C" __declspec(dllimport) LPWSTR* WINAPI
    CommandLineToArgvW(LPCWSTR lpCmdLine, int* pNumArgs);

namespace qir::platform {

namespace {

// The console behind `stream`, or null when it goes to a file or a pipe.
HANDLE ConsoleOf(std::FILE* stream) {
  const int fd = _fileno(stream);
  if (fd < 0) return nullptr;
  const auto h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  DWORD mode = 0;
  if (h == INVALID_HANDLE_VALUE || !GetConsoleMode(h, &mode)) return nullptr;
  return h;
}

}  // namespace

// A console counts as a terminal only where it takes the escape sequences
// that rewrite a line (Windows 10's virtual terminal mode); an older console
// gets plain lines instead of the sequences as text.
bool IsTerminal(std::FILE* stream) {
  HANDLE console = ConsoleOf(stream);
  DWORD mode = 0;
  if (!console || !GetConsoleMode(console, &mode)) return false;
  return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) ||
         SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

void WriteOut(std::FILE* stream, std::string_view text) {
  HANDLE console = ConsoleOf(stream);
  if (!console) {
    std::fwrite(text.data(), 1, text.size(), stream);
    return;
  }
  // What the C library still holds goes first, so the order stays.
  std::fflush(stream);
  const std::wstring wide = win32::Widen(text);
  for (size_t at = 0; at < wide.size();) {
    DWORD put = 0;
    const auto n = static_cast<DWORD>(std::min<size_t>(wide.size() - at, 16384));
    if (!WriteConsoleW(console, wide.data() + at, n, &put, nullptr) || put == 0) return;
    at += put;
  }
}

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  int n = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &n);
  if (!wide) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(win32::Narrow(wide[i]));
  LocalFree(wide);
  return out;
}

void UseParentConsole() {
  // A redirected output is a valid handle already: keep it.
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out && out != INVALID_HANDLE_VALUE && _fileno(stdout) >= 0) return;
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
  std::FILE* ignored = nullptr;
  freopen_s(&ignored, "CONOUT$", "w", stdout);
}

}  // namespace qir::platform
