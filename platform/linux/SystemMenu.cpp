// X11 and Wayland window managers draw their own window menu, which no
// program can add to.
#include "qir/platform/SystemMenu.h"

namespace qir::platform {

bool HasSystemMenu() { return false; }

bool AddSystemMenuEntry(std::uintptr_t, unsigned, const std::string&) { return false; }

bool IsSystemMenuCommand(const void*, unsigned, std::uintptr_t&) { return false; }

}  // namespace qir::platform
