// Ctrl+C at a console, for commands that stop in stages rather than die.
#pragma once

namespace qir::platform {

// From now on each Ctrl+C calls `handler` instead of ending the program:
// on Linux from the SIGINT handler, on Windows from the console's control
// thread (Ctrl+C and Ctrl+Break). It may run at any moment on any thread,
// so it touches nothing but lock-free atomics. Null restores the default.
void OnInterrupt(void (*handler)());

}  // namespace qir::platform
