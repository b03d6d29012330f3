// Placeholder until the binding lands: the library is never usable.
#include "libusbK.h"

namespace qir {
bool LoadLibUsbK() { return false; }
void FreeLibUsbK() {}
bool LibUsbKUsable() { return false; }
}  // namespace qir
