#include "session/UserChanges.h"

#include "common/UserShares.h"

namespace session {

std::shared_ptr<UserChanges> JoinUserChanges(const CSUser& user) {
  static UserShares<UserChanges> shares;
  return shares.Join(user, [] { return std::make_shared<UserChanges>(); });
}

}  // namespace session
