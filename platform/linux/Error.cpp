// errno in the platform's error vocabulary, and what to do about a device
// node that refuses us.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/ErrorRecord.h"
#include "qir/platform/Boxes.h"

namespace qir::platform {

namespace {

// strerror_r comes in a GNU form (returns the text) and an XSI one (fills
// the buffer); either way the text ends up here.
[[maybe_unused]] std::string TextOf(const char* text, const char*) { return text; }
[[maybe_unused]] std::string TextOf(int, const char* buffer) { return buffer; }

ErrorKind KindOf(int code) {
  switch (code) {
    case 0: return ErrorKind::None;
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG: return ErrorKind::NotFound;
    case EBUSY:
    case EWOULDBLOCK:  // a lock held elsewhere
    case ETXTBSY: return ErrorKind::InUse;
    case EACCES:
    case EPERM:
    case EROFS: return ErrorKind::AccessDenied;
    case EIO:
    case ENXIO:
    case ENODEV:
    case EPIPE:
    case ESHUTDOWN: return ErrorKind::Gone;
    case ETIMEDOUT:
    case ETIME: return ErrorKind::TimedOut;
    default: return ErrorKind::Other;
  }
}

bool InThisSession(gid_t gid) {
  if (::getegid() == gid) return true;
  const int n = ::getgroups(0, nullptr);
  std::vector<gid_t> groups(static_cast<size_t>(std::max(n, 0)));
  const int got = n > 0 ? ::getgroups(n, groups.data()) : 0;
  return std::find(groups.begin(), groups.begin() + std::max(got, 0), gid) !=
         groups.begin() + std::max(got, 0);
}

// The user's groups as the group database has them now, which a session
// only takes on at its next login.
bool InTheDatabase(gid_t gid) {
  passwd entry{};
  passwd* pw = nullptr;
  std::vector<char> buf(16384);
  if (::getpwuid_r(::geteuid(), &entry, buf.data(), buf.size(), &pw) != 0 || !pw) return false;
  int n = 64;
  std::vector<gid_t> groups(static_cast<size_t>(n));
  if (::getgrouplist(pw->pw_name, pw->pw_gid, groups.data(), &n) < 0) {
    groups.resize(static_cast<size_t>(n));
    if (::getgrouplist(pw->pw_name, pw->pw_gid, groups.data(), &n) < 0) return false;
  }
  return std::find(groups.begin(), groups.begin() + n, gid) != groups.begin() + n;
}

bool GroupByName(const char* name, gid_t& gid) {
  group entry{};
  group* g = nullptr;
  char buf[16384];
  if (::getgrnam_r(name, &entry, buf, sizeof buf, &g) != 0 || !g) return false;
  gid = g->gr_gid;
  return true;
}

std::string GroupName(gid_t gid) {
  group entry{};
  group* g = nullptr;
  char buf[16384];
  if (::getgrgid_r(gid, &entry, buf, sizeof buf, &g) == 0 && g) return g->gr_name;
  return std::to_string(gid);
}

// What lets the user open a box's node: the group that owns it (Debian's
// ttyUSB and ttyACM nodes belong to "dialout"; the udev rule gives the USB
// nodes of boxes to "plugdev"), joined, and a new login after joining.
std::string AccessAdvice(const std::string& node) {
  struct stat st {};
  if (::stat(node.c_str(), &st) != 0) return {};
  const bool usb = std::string_view(node).substr(0, 13) == "/dev/bus/usb/";
  const std::string refused = node + ": permission denied";
  gid_t gid = st.st_gid;
  if (gid == 0) {
    // root's own node: no rule gave it to a group.
    if (usb)
      return refused +
             ": the udev rule 60-qir-boxes.rules is not installed; install it (see the README) "
             "and replug the box";
    if (!GroupByName("dialout", gid)) return refused + ": add yourself to the 'dialout' group";
  }
  const std::string name = GroupName(gid);
  if (InThisSession(gid)) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return refused + ", though you are in the '" + name + "' group: the node's mode (" + mode +
           ") does not let that group read and write it";
  }
  if (InTheDatabase(gid))
    return refused + ": you are in the '" + name +
           "' group, but this session started before you joined it: log out and in again";
  return refused + ": add yourself to the '" + name + "' group";
}

}  // namespace

Error DeviceOpenError(const std::string& node) {
  const int code = errno;
  Error e = ErrorFromCode(code);
  if ((code == EACCES || code == EPERM) && AttachedBoxSource() == BoxSource::System)
    e.advice = AccessAdvice(node);
  return e;
}

Error ErrorFromCode(int code) {
  char buffer[256] = {};
  std::string text =
      code == 0 ? std::string() : TextOf(strerror_r(code, buffer, sizeof buffer), buffer);
  return {KindOf(code), code, std::move(text), {}};
}

Error SystemError() { return ErrorFromCode(errno); }

Error OutOfMemoryError() { return ErrorFromCode(ENOMEM); }

}  // namespace qir::platform
