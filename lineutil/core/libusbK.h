// Run-time binding of the libusbK library.
#pragma once

namespace qir {

// Loads the library and binds its functions; called once at program start,
// before any window exists. True when the library is usable.
bool LoadLibUsbK();
// Frees the library at program end.
void FreeLibUsbK();
bool LibUsbKUsable();

}  // namespace qir
