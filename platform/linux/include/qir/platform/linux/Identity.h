// Who the programs run as, for the checks of whether a box's node would let
// this user in. Tests stand in another user here, as root passes every
// check of the node's mode.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qir::platform {

struct UserIdentity {
  unsigned uid = 0;
  std::string user;
  unsigned primaryGroup = 0;
  std::vector<unsigned> sessionGroups;   // this session's, fixed at its login
  std::vector<unsigned> databaseGroups;  // the group database's now
};

// The process's own, or the one a test set.
UserIdentity CurrentIdentity();

// Tests: answer `who` from here on; nothing gives the process's own again.
void SetIdentityForTests(std::optional<UserIdentity> who);

}  // namespace qir::platform
