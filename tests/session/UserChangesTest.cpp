#include "session/UserChanges.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "records/CSUser.h"

namespace {

CSUser User(int32_t id, const std::string& name) {
  CSUser user;
  user.domainId = 77;
  user.id = id;
  user.name = name;
  return user;
}

// A user's changes outlive its last session while its rules stay placed, so that the user's next
// session (each web request is one) finds them placed; a user whose rules were not placed leaves
// nothing behind once another session joins.
TEST(UserChangesTest, ChangesOutliveTheLastSessionWhileTheRulesStayPlaced) {
  const std::vector<std::string> rules = {"/srv/kest-changes/,RWAD-LCRI"};
  std::shared_ptr<session::UserChanges> placed = session::JoinUserChanges(User(1, "placed"));
  (void)placed->Placements().Of(FolderRules{rules, {}}, "/srv/kest-changes/");
  const std::weak_ptr<session::UserChanges> kept = std::exchange(placed, nullptr);
  const std::weak_ptr<session::UserChanges> dropped = session::JoinUserChanges(User(2, "unplaced"));

  (void)session::JoinUserChanges(User(3, "other"));
  EXPECT_TRUE(dropped.expired());
  placed = session::JoinUserChanges(User(1, "placed"));
  EXPECT_EQ(placed, kept.lock());
  EXPECT_TRUE(placed->Placements().Fresh());
}

}  // namespace
