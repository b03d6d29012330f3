// The open descriptor is checked, never the path: fstat sees the file that
// will be read. O_NONBLOCK keeps the open of a pipe from waiting for a
// writer; it is cleared before reading a regular file, where it does
// nothing anyway.
#include "qir/platform/File.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "common/ErrorRecord.h"

namespace qir::platform {

namespace {

struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

bool Refuse(std::string& reason, const char* text) {
  reason = text;
  return false;
}

bool Refuse(std::string& reason, int code) {
  reason = ErrorFromCode(code).text;
  return false;
}

// The open of a regular file for reading, checked: the descriptor with
// O_NONBLOCK cleared again, or -1 with `reason` set.
int OpenRegular(const std::string& path, struct stat& st, std::string& reason) {
  Descriptor f{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
  const bool ok = f.fd >= 0 && ::fstat(f.fd, &st) == 0;
  if (!ok) Refuse(reason, errno);
  else if (S_ISDIR(st.st_mode)) Refuse(reason, EISDIR);
  else if (!S_ISREG(st.st_mode)) Refuse(reason, "Not a regular file");
  else if (const int flags = ::fcntl(f.fd, F_GETFL);
           flags < 0 || ::fcntl(f.fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
    Refuse(reason, errno);
  else return std::exchange(f.fd, -1);
  return -1;
}

}  // namespace

bool ReadRegularFile(const std::string& path, uint64_t maxSize, std::vector<uint8_t>& out,
                     std::string& reason) {
  struct stat st {};
  Descriptor f{OpenRegular(path, st, reason)};
  if (f.fd < 0) return false;
  if (static_cast<uint64_t>(st.st_size) > maxSize) return Refuse(reason, EFBIG);
  out.clear();
  // The size is only a hint: the file may grow or shrink while it is read.
  out.reserve(static_cast<size_t>(st.st_size));
  uint8_t chunk[65536];
  for (;;) {
    ssize_t got = ::read(f.fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Refuse(reason, errno);
    if (got == 0) return true;
    out.insert(out.end(), chunk, chunk + got);
    if (out.size() > maxSize) return Refuse(reason, EFBIG);
  }
}

std::FILE* OpenRegularFile(const std::string& path, std::string& reason) {
  struct stat st {};
  Descriptor f{OpenRegular(path, st, reason)};
  if (f.fd < 0) return nullptr;
  std::FILE* file = ::fdopen(f.fd, "rb");
  if (!file) Refuse(reason, errno);
  else f.fd = -1;
  return file;
}

std::FILE* OpenFile(const std::string& path, const char* mode) {
  std::FILE* f = std::fopen(path.c_str(), mode);
  if (!f) Fail();
  return f;
}

size_t WriteToFile(std::FILE* file, const void* buffer, size_t size) {
  errno = 0;
  const size_t put = std::fwrite(buffer, 1, size, file);
  if (put != size) {
    // A stream that stops short without saying why is out of room.
    Fail(errno ? errno : ENOSPC);
    std::clearerr(file);
  }
  return put;
}

bool SeekFile(std::FILE* file, uint64_t offset) {
  return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

namespace {

FileIdentity IdentityOf(const struct stat& st) {
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

}  // namespace

std::optional<FileIdentity> IdentityOfFile(std::FILE* file) {
  struct stat st {};
  if (::fstat(::fileno(file), &st) != 0) return Fail(), std::nullopt;
  return IdentityOf(st);
}

std::optional<FileIdentity> IdentityOfPath(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Fail(), std::nullopt;
  return IdentityOf(st);
}

std::filesystem::path FsPath(const std::string& path) { return std::filesystem::path(path); }

std::string PathText(const std::filesystem::path& path) { return path.string(); }

}  // namespace qir::platform
