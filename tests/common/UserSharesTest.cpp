// One object per user that the user's sessions share, and how long it outlives them.
#include "common/UserShares.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "records/CSUser.h"

namespace {

struct Share {
  bool worthKeeping = false;
};

std::shared_ptr<Share> Make() {
  return std::make_shared<Share>();
}

CSUser User(int32_t domainId, int32_t id, const std::string& name) {
  CSUser user;
  user.domainId = domainId;
  user.id = id;
  user.name = name;
  return user;
}

const CSUser kAlice = User(1, 7, "alice");
const CSUser kBob = User(1, 8, "bob");

// Sessions of one user share one object, those of another user (another domain, id or name)
// another; once no session holds it, the object is gone by the next join of any user.
TEST(UserSharesTest, SessionsOfOneUserShareOneObjectWhileAnyHoldsIt) {
  UserShares<Share> shares;
  std::shared_ptr<Share> session = shares.Join(kAlice, Make);
  EXPECT_EQ(shares.Join(kAlice, Make), session);
  for (const CSUser& other : {User(2, 7, "alice"), User(1, 9, "alice"), User(1, 7, "carol")})
    EXPECT_NE(shares.Join(other, Make), session) << other.domainId << other.id << other.name;
  session->worthKeeping = true;  // asked only of shares that may linger
  const std::weak_ptr<Share> released = std::exchange(session, nullptr);
  (void)shares.Join(kBob, Make);
  EXPECT_TRUE(released.expired());
}

// An object no session holds lingers for the user's next session while it is worth keeping, and
// is dropped by the first join after it no longer is; one a session holds stays, worth keeping or
// not.
TEST(UserSharesTest, AnObjectLingersAfterItsLastSessionOnlyWhileWorthKeeping) {
  UserShares<Share> shares([](const Share& share) { return share.worthKeeping; });
  std::shared_ptr<Share> session = shares.Join(kAlice, Make);
  const std::weak_ptr<Share> first = session;
  (void)shares.Join(kBob, Make);
  EXPECT_EQ(shares.Join(kAlice, Make), first.lock()) << "held, not worth keeping";

  session->worthKeeping = true;
  session.reset();
  (void)shares.Join(kBob, Make);
  session = shares.Join(kAlice, Make);
  EXPECT_EQ(session, first.lock()) << "lingered for the next session";

  session->worthKeeping = false;
  session.reset();
  EXPECT_FALSE(first.expired());
  (void)shares.Join(kBob, Make);
  EXPECT_TRUE(first.expired());
  EXPECT_NE(shares.Join(kAlice, Make), nullptr);
}

}  // namespace
