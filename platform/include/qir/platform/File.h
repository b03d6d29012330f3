// Files by their paths: UTF-8 text on every system. On Windows the back-end
// opens them through the wide calls, so a folder with any name works.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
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

// A regular file opened for reading in binary mode, opened and checked as
// ReadRegularFile does it, for a file too large to read whole or one that
// grows while it is read. Null with `reason` as ReadRegularFile gives it.
std::FILE* OpenRegularFile(const std::string& path, std::string& reason);

// std::fopen by a UTF-8 path, with its modes; null with LastError() set
// when the file cannot be opened.
std::FILE* OpenFile(const std::string& path, const char* mode);

// std::fwrite of `size` bytes; fewer (0 included) with LastError() set when
// the file took less, as on a full disk.
size_t WriteToFile(std::FILE* file, const void* buffer, size_t size);

// Moves an open file to byte `offset` from its start, past 4 GiB too (a
// long is 32 bits on Windows). False when the seek fails.
bool SeekFile(std::FILE* file, uint64_t offset);

// What tells one file from another whatever its name: its volume and its
// number there (device and inode on POSIX, volume serial and file index on
// Windows). A file renamed keeps it; a new file put at the path has another.
struct FileIdentity {
  uint64_t volume = 0;
  uint64_t file = 0;
  bool operator==(const FileIdentity&) const = default;
};

// The identity of an open file; nothing, with LastError() set, when the
// system cannot tell it.
std::optional<FileIdentity> IdentityOfFile(std::FILE* file);
// The identity of the file that `path` names now; nothing, with LastError()
// set, when it names none (or none that can be looked at).
std::optional<FileIdentity> IdentityOfPath(const std::string& path);

// A UTF-8 path as std::filesystem holds it, and back. On Windows a path made
// from narrow text is in the ANSI code page, so std::filesystem is reached
// only through these two.
std::filesystem::path FsPath(const std::string& path);
std::string PathText(const std::filesystem::path& path);

}  // namespace qir::platform
