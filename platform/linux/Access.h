// Whether a device node lets the current user (Identity.h) read and write
// it, and what would let the user in; one reading for the open's error
// and the support report.
#pragma once

#include <sys/stat.h>

#include <string>

namespace qir::platform::access {

// The node's mode bits that apply to this user allow reading and writing.
bool ModeLetsIn(const struct stat& st);
// "NODE: permission denied: ..." with the group to join, a new login after
// joining, the node's mode or the udev rule; empty when the node is gone.
std::string AccessAdvice(const std::string& node);
std::string GroupName(unsigned gid);
// The group's id; false when the system has no such group.
bool GroupByName(const char* name, unsigned& gid);

}  // namespace qir::platform::access
