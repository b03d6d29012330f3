#include "qir/platform/SystemMenu.h"

#include "Win32Api.h"
#include "win32/Wide.h"

namespace qir::platform {

bool HasSystemMenu() { return true; }

bool AddSystemMenuEntry(std::uintptr_t window, unsigned command, const std::string& text) {
  HMENU menu = GetSystemMenu(reinterpret_cast<HWND>(window), FALSE);
  if (!menu) return false;
  const std::wstring wide = win32::Widen(text);
  return AppendMenuW(menu, MF_SEPARATOR, 0, nullptr) &&
         AppendMenuW(menu, MF_STRING, command, wide.c_str());
}

bool IsSystemMenuCommand(const void* message, unsigned command, std::uintptr_t& window) {
  const auto* msg = static_cast<const MSG*>(message);
  // The low four bits of the command are the system's own.
  if (!msg || msg->message != WM_SYSCOMMAND || (msg->wParam & 0xFFF0) != command) return false;
  window = reinterpret_cast<std::uintptr_t>(msg->hwnd);
  return true;
}

}  // namespace qir::platform
