#include "session/UserChanges.h"

#include "common/UserShares.h"

namespace session {

std::shared_ptr<UserChanges> JoinUserChanges(const CSUser& user) {
  // Kept after the user's last session while its rules stay placed: the next session of the user
  // (each web request is one) finds them so.
  static UserShares<UserChanges> shares(
      [](const UserChanges& changes) { return changes.Placements().Fresh(); });
  return shares.Join(user, [] { return std::make_shared<UserChanges>(); });
}

}  // namespace session
