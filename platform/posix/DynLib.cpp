// Placeholder until the restricted loader lands: nothing loads.
#include "qir/platform/DynLib.h"

namespace qir::platform {
LibHandle LoadLib(const std::string&) { return nullptr; }
LibHandle LoadLibFromPath(const std::string&) { return nullptr; }
void* FindSymbol(LibHandle, const char*) { return nullptr; }
void FreeLib(LibHandle) {}
}  // namespace qir::platform
