// UTF-8 above the platform layer, UTF-16 in the wide Win32 calls: the only
// place where text crosses between them.
#pragma once

#include <string>
#include <string_view>

namespace qir::platform::win32 {

// Bytes that are no UTF-8 become U+FFFD, as the system's own conversion
// makes them.
std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view wide);

}  // namespace qir::platform::win32
