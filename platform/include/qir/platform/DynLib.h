// Dynamic library service. After a failure, LastError() (Error.h) says why:
// NotFound for a library or symbol that is not there.
#pragma once

#include <string>

namespace qir::platform {

using LibHandle = void*;

// Loads a library by its Windows file name ("libusbK.dll"; on Linux the
// ".dll" becomes ".so") from the program's own folder or the system library
// folders only, never from the current directory. Null on failure.
LibHandle LoadLib(const std::string& dllName);
// Loads from an exact path; for tests that bring their own build.
LibHandle LoadLibFromPath(const std::string& path);
void* FindSymbol(LibHandle lib, const char* name);
void FreeLib(LibHandle lib);
// The file a loaded library came from; empty when that cannot be told.
std::string LibPath(LibHandle lib);

}  // namespace qir::platform
