// Where things are on this machine.
#pragma once

#include <string>

namespace qir::platform {

// Folder of the running program, without a trailing separator.
std::string ExecutableDir();

// Linux: the folder that plays the Windows machine ($QIR_PREFIX, else
// ~/.local/share/qir). Windows: empty, nothing is redirected there.
std::string QirPrefix();

}  // namespace qir::platform
