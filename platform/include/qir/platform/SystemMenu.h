// The window's system menu (the one behind its title bar icon, and
// Alt+Space), where a Windows program puts its About entry. Windows are
// named by their native handle, as a window library gives it; messages are
// the native ones a window library passes to its filters.
#pragma once

#include <cstdint>
#include <string>

namespace qir::platform {

// Whether this system's windows have a system menu a program may add to.
bool HasSystemMenu();

// Adds a separator and the entry `text` to the end of `window`'s system
// menu. `command` is a multiple of 16 below 0xF000 (the system's own
// commands are above). False where there is no such menu.
bool AddSystemMenuEntry(std::uintptr_t window, unsigned command, const std::string& text);

// Whether the native `message` is the choice of entry `command` in a system
// menu; `window` is then the window it was chosen in.
bool IsSystemMenuCommand(const void* message, unsigned command, std::uintptr_t& window);

}  // namespace qir::platform
