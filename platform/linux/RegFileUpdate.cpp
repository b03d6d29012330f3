// Locked, atomic read-modify-write of the registry file.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "common/ErrorRecord.h"
#include "qir/platform/Paths.h"
#include "qir/platform/linux/RegFile.h"

namespace qir::platform {

namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

bool WriteAll(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    ssize_t n = ::write(fd, s.data() + done, s.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = EIO;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::string RegistryFilePath() { return QirPrefix() + "/system.reg"; }

bool UpdateRegistryFile(const std::string& path, const std::function<void(RegFile&)>& change) {
  // The lock lives on a side file: the registry file itself is replaced by
  // rename, so a lock on it would be lost with the old inode.
  Fd lock(::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
  if (lock.get() < 0) return Fail();
  while (::flock(lock.get(), LOCK_EX) != 0)
    if (errno != EINTR) return Fail();

  mode_t mode = 0644;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if ((st.st_mode & 0222) == 0) return Fail(EACCES);
    mode = st.st_mode & 07777;
  } else if (errno != ENOENT) {
    return Fail();
  }

  RegFile reg = ReadRegistryFile(path);
  change(reg);
  std::string text = reg.Serialize();

  std::string tmpl = path + ".XXXXXX";
  int tfd = ::mkstemp(tmpl.data());
  if (tfd < 0) return Fail();
  {
    Fd tmp(tfd);
    bool ok =
        ::fchmod(tmp.get(), mode) == 0 && WriteAll(tmp.get(), text) && ::fsync(tmp.get()) == 0;
    if (!ok) {
      Error why = SystemError();
      ::unlink(tmpl.c_str());
      RecordError(std::move(why));
      return false;
    }
  }
  if (::rename(tmpl.c_str(), path.c_str()) != 0) {
    Error why = SystemError();
    ::unlink(tmpl.c_str());
    RecordError(std::move(why));
    return false;
  }
  return true;
}

}  // namespace qir::platform
