// Who we are and whether a node's owner, group and mode let us in.
#include "linux/Access.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string_view>
#include <vector>

#include "qir/platform/linux/Identity.h"

namespace qir::platform {

namespace {

std::mutex g_identityLock;
std::optional<UserIdentity> g_testIdentity;

UserIdentity OwnIdentity() {
  UserIdentity who;
  who.uid = ::geteuid();
  who.primaryGroup = ::getegid();
  const int n = ::getgroups(0, nullptr);
  std::vector<gid_t> groups(static_cast<size_t>(std::max(n, 0)));
  const int got = n > 0 ? ::getgroups(n, groups.data()) : 0;
  who.sessionGroups.assign(groups.begin(), groups.begin() + std::max(got, 0));
  who.sessionGroups.push_back(who.primaryGroup);
  // The database's groups, which a session only takes on at its next login.
  passwd entry{};
  passwd* pw = nullptr;
  std::vector<char> buf(16384);
  if (::getpwuid_r(who.uid, &entry, buf.data(), buf.size(), &pw) != 0 || !pw) return who;
  who.user = pw->pw_name;
  int count = 64;
  std::vector<gid_t> listed(static_cast<size_t>(count));
  if (::getgrouplist(pw->pw_name, pw->pw_gid, listed.data(), &count) < 0) {
    listed.resize(static_cast<size_t>(count));
    if (::getgrouplist(pw->pw_name, pw->pw_gid, listed.data(), &count) < 0) count = 0;
  }
  who.databaseGroups.assign(listed.begin(), listed.begin() + std::max(count, 0));
  return who;
}

bool Holds(const std::vector<unsigned>& groups, unsigned gid) {
  return std::find(groups.begin(), groups.end(), gid) != groups.end();
}

}  // namespace

UserIdentity CurrentIdentity() {
  {
    std::lock_guard<std::mutex> lock(g_identityLock);
    if (g_testIdentity) return *g_testIdentity;
  }
  return OwnIdentity();
}

void SetIdentityForTests(std::optional<UserIdentity> who) {
  std::lock_guard<std::mutex> lock(g_identityLock);
  g_testIdentity = std::move(who);
}

namespace access {

bool GroupByName(const char* name, unsigned& gid) {
  group entry{};
  group* g = nullptr;
  char buf[16384];
  if (::getgrnam_r(name, &entry, buf, sizeof buf, &g) != 0 || !g) return false;
  gid = g->gr_gid;
  return true;
}

std::string GroupName(unsigned gid) {
  group entry{};
  group* g = nullptr;
  char buf[16384];
  if (::getgrgid_r(gid, &entry, buf, sizeof buf, &g) == 0 && g) return g->gr_name;
  return std::to_string(gid);
}

bool ModeLetsIn(const struct stat& st) {
  const UserIdentity who = CurrentIdentity();
  if (who.uid == 0) return true;
  const mode_t need = S_ISDIR(st.st_mode) ? 05 : 06;
  mode_t granted = st.st_mode & 07;
  if (st.st_uid == who.uid) granted = (st.st_mode >> 6) & 07;
  else if (Holds(who.sessionGroups, st.st_gid)) granted = (st.st_mode >> 3) & 07;
  return (granted & need) == need;
}

// What lets the user open a box's node: the group that owns it (Debian's
// ttyUSB and ttyACM nodes belong to "dialout"; the udev rule gives the USB
// nodes of boxes to "plugdev"), joined, and a new login after joining.
std::string AccessAdvice(const std::string& node) {
  struct stat st {};
  if (::stat(node.c_str(), &st) != 0) return {};
  const UserIdentity who = CurrentIdentity();
  const bool usb = std::string_view(node).substr(0, 13) == "/dev/bus/usb/";
  const std::string refused = node + ": permission denied";
  unsigned gid = st.st_gid;
  if (gid == 0) {
    // root's own node: no rule gave it to a group.
    if (usb)
      return refused +
             ": the udev rule 60-qir-boxes.rules is not installed; install it (see the README) "
             "and replug the box";
    if (!GroupByName("dialout", gid)) return refused + ": add yourself to the 'dialout' group";
  }
  const std::string name = GroupName(gid);
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  if (Holds(who.sessionGroups, gid))
    return refused + ", though you are in the '" + name + "' group: the node's mode (" + mode +
           ") does not let that group read and write it";
  if (Holds(who.databaseGroups, gid))
    return refused + ": you are in the '" + name +
           "' group, but this session started before you joined it: log out and in again";
  return refused + ": add yourself to the '" + name + "' group";
}

}  // namespace access

}  // namespace qir::platform
