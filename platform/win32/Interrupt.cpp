#include "qir/platform/Interrupt.h"

#include <atomic>

#include "Win32Api.h"

namespace qir::platform {

namespace {

std::atomic<void (*)()> g_handler{nullptr};

BOOL WINAPI OnControl(DWORD type) {
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
  auto* handler = g_handler.load();
  if (!handler) return FALSE;
  handler();
  return TRUE;
}

bool g_installed = false;

}  // namespace

void OnInterrupt(void (*handler)()) {
  g_handler.store(handler);
  if (handler && !g_installed) g_installed = SetConsoleCtrlHandler(OnControl, TRUE) != 0;
  else if (!handler && g_installed) g_installed = SetConsoleCtrlHandler(OnControl, FALSE) == 0;
}

}  // namespace qir::platform
