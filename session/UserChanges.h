#pragma once

#include <memory>
#include <mutex>

#include "accounts/PathRights.h"

class CSUser;

namespace session {

// What the sessions of one user share to act on the user's files, whatever their protocol: one
// hold, under which each action on an entry (an open, a folder made, a time or mode set, a move, a
// removal, a replacement) is made where it was judged and each change of the quota's figure is
// counted, so that no other session of the user changes what was judged before it is done; and the
// user's rules, placed for the rights checks.
class UserChanges {
public:
  [[nodiscard]] std::unique_lock<std::mutex> Hold() { return std::unique_lock(hold_); }
  [[nodiscard]] RulePlacements& Placements() { return placements_; }
  [[nodiscard]] const RulePlacements& Placements() const { return placements_; }

private:
  std::mutex hold_;
  RulePlacements placements_;
};

// The changes of the user of the record (domain id, user id and name): one while any session of
// the user holds it, kept after its last session while its rules stay placed
// (RulePlacements::Fresh).
[[nodiscard]] std::shared_ptr<UserChanges> JoinUserChanges(const CSUser& user);

}  // namespace session
