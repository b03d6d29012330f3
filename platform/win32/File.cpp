// The open handle is checked, never the path: GetFileType sees the file
// that will be read, so a pipe or device put in the path's place is refused
// before any read. The reasons are the C library's texts, as on POSIX.
// Files open by the extended-length form of their path, so a path past 260
// characters opens on every Windows 10 and 11.
#include "qir/platform/File.h"

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "Win32Api.h"
#include "common/ErrorRecord.h"
#include "qir/platform/LongPath.h"
#include "win32/Wide.h"

namespace qir::platform {

namespace {

struct Handle {
  HANDLE h;
  ~Handle() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};

bool Refuse(std::string& reason, const char* text) {
  reason = text;
  return false;
}

// strerror_s, not strerror: the capture thread opens files too.
bool Refuse(std::string& reason, int code) {
  char text[128] = {};
  strerror_s(text, sizeof text, code);
  return Refuse(reason, text);
}

// The errno the C library gives for a failed open or read, for its text.
int ErrnoOf(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_DRIVE: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return EACCES;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ENOMEM;
    case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
    default: return EIO;
  }
}

bool RefuseSystem(std::string& reason) { return Refuse(reason, ErrnoOf(GetLastError())); }

std::wstring FilePath(const std::string& path) { return win32::Widen(ExtendedLengthPath(path)); }

}  // namespace

namespace {

// The open of a regular file for reading, checked: the handle, or an
// invalid one with `reason` set. Backup semantics let a folder open, so it
// is told apart from a file that is missing.
HANDLE OpenRegular(const std::string& path, uint64_t& size, std::string& reason) {
  Handle f{CreateFileW(FilePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS,
                       nullptr)};
  BY_HANDLE_FILE_INFORMATION info{};
  if (f.h == INVALID_HANDLE_VALUE) RefuseSystem(reason);
  else if (GetFileType(f.h) != FILE_TYPE_DISK) Refuse(reason, "Not a regular file");
  else if (!GetFileInformationByHandle(f.h, &info)) RefuseSystem(reason);
  else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) Refuse(reason, EISDIR);
  else {
    size = static_cast<uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
    return std::exchange(f.h, INVALID_HANDLE_VALUE);
  }
  return INVALID_HANDLE_VALUE;
}

}  // namespace

bool ReadRegularFile(const std::string& path, uint64_t maxSize, std::vector<uint8_t>& out,
                     std::string& reason) {
  uint64_t size = 0;
  Handle f{OpenRegular(path, size, reason)};
  if (f.h == INVALID_HANDLE_VALUE) return false;
  if (size > maxSize) return Refuse(reason, EFBIG);
  out.clear();
  // The size is only a hint: the file may grow or shrink while it is read.
  out.reserve(static_cast<size_t>(size));
  uint8_t chunk[65536];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(f.h, chunk, sizeof chunk, &got, nullptr)) return RefuseSystem(reason);
    if (got == 0) return true;
    out.insert(out.end(), chunk, chunk + got);
    if (out.size() > maxSize) return Refuse(reason, EFBIG);
  }
}

std::FILE* OpenRegularFile(const std::string& path, std::string& reason) {
  uint64_t size = 0;
  Handle f{OpenRegular(path, size, reason)};
  if (f.h == INVALID_HANDLE_VALUE) return nullptr;
  // The descriptor owns the handle from here on, and the stream the descriptor.
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(f.h), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    Refuse(reason, errno);
    return nullptr;
  }
  f.h = INVALID_HANDLE_VALUE;
  std::FILE* file = _fdopen(fd, "rb");
  if (!file) {
    Refuse(reason, errno);
    _close(fd);
  }
  return file;
}

namespace {

// The C library keeps the system's code of its last failure in _doserrno.
void FailFromLibrary(unsigned long fallback) {
  const unsigned long code = _doserrno ? _doserrno : fallback;
  Fail(static_cast<int>(code));
}

}  // namespace

std::FILE* OpenFile(const std::string& path, const char* mode) {
  _doserrno = 0;
  std::FILE* f = _wfopen(FilePath(path).c_str(), win32::Widen(mode).c_str());
  if (!f) FailFromLibrary(ERROR_OPEN_FAILED);
  return f;
}

size_t WriteToFile(std::FILE* file, const void* buffer, size_t size) {
  _doserrno = 0;
  const size_t put = std::fwrite(buffer, 1, size, file);
  if (put != size) {
    FailFromLibrary(ERROR_DISK_FULL);
    std::clearerr(file);
  }
  return put;
}

bool SeekFile(std::FILE* file, uint64_t offset) {
  return _fseeki64(file, static_cast<__int64>(offset), SEEK_SET) == 0;
}

namespace {

std::optional<FileIdentity> IdentityOfHandle(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) return Fail(), std::nullopt;
  return FileIdentity{info.dwVolumeSerialNumber,
                      static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow};
}

}  // namespace

std::optional<FileIdentity> IdentityOfFile(std::FILE* file) {
  const auto h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  if (h == INVALID_HANDLE_VALUE) return Fail(ERROR_INVALID_HANDLE), std::nullopt;
  return IdentityOfHandle(h);
}

std::optional<FileIdentity> IdentityOfPath(const std::string& path) {
  // No access asked, every sharing allowed: a file another program holds
  // open, even one being written, can still be told. Backup semantics let a
  // folder open too.
  Handle f{CreateFileW(FilePath(path).c_str(), 0,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)};
  if (f.h == INVALID_HANDLE_VALUE) return Fail(), std::nullopt;
  return IdentityOfHandle(f.h);
}

std::filesystem::path FsPath(const std::string& path) {
  return std::filesystem::path(win32::Widen(path));
}

std::string PathText(const std::filesystem::path& path) { return win32::Narrow(path.native()); }

}  // namespace qir::platform
