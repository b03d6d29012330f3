// Windows' extended-length path form ("\\?\C:\...", "\\?\UNC\server\..."),
// which the wide file calls take past MAX_PATH (260 characters) on every
// Windows 10 and 11, whatever the system's long-path setting. Plain text
// work, so both builds test it; only the Win32 back-end opens files by it.
#pragma once

#include <string>
#include <string_view>

namespace qir::platform {

// The extended-length form of a UTF-8 absolute path: a drive path
// "C:\dir\file" becomes "\\?\C:\dir\file", a UNC path "\\server\share\file"
// becomes "\\?\UNC\server\share\file". "/" becomes "\", repeated separators
// and "." are dropped and ".." takes back the name before it (never the
// drive or the share), as Windows does for a plain path; the extended form
// does none of that itself. Returned unchanged: relative and drive-relative
// paths ("dir\file", "C:file", "\dir"), paths already in a "\\?\" or "\\.\"
// form, a UNC path without a share, and a path with a name ending in a dot
// or a space, which Windows trims only in the plain form.
std::string ExtendedLengthPath(std::string_view path);

}  // namespace qir::platform
