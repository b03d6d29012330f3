// Reading a file the user picked.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qir::platform {

// The whole of a regular file of at most `maxSize` bytes into `out`. The
// file is opened first (without waiting for a pipe's other end) and the
// open file is checked, so what is read is what was checked: a path
// swapped for a pipe or a device after a look at it cannot block the read.
// On failure `reason` is the C library's text for the cause ("No such file
// or directory", "Is a directory", "File too large"), or "Not a regular
// file"; the same on every back-end.
bool ReadRegularFile(const std::string& path, uint64_t maxSize, std::vector<uint8_t>& out,
                     std::string& reason);

}  // namespace qir::platform
