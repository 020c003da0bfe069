#include "session/ClientDescriptors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/DescriptorLimit.h"
#include "records/CSUser.h"
#include "tests/support/DescriptorsTaken.h"

namespace {

using kest::test::DescriptorsTaken;

// The reserve under a limit with the domains started (their connection limits).
TEST(ClientDescriptorsTest, TheReserveLeavesRoomForTheConnectionsOfTheDomainThatAllowsTheMost) {
  struct Case {
    std::vector<int> domains;
    uint64_t limit;
    uint64_t reserve;
  };
  const Case cases[] = {
      {{}, 64, 24},     {{}, 128, 48},      {{}, 256, 48},          {{}, 4096, 48},
      {{0}, 256, 92},   {{20, 5}, 256, 92}, {{20}, 128, 48},        {{20}, 64, 24},
      {{20}, 4096, 92}, {{200}, 256, 96},   {{200, 20}, 4096, 632}, {{5}, 256, 48},
  };
  for (const Case& c : cases) {
    std::vector<std::unique_ptr<session::ConnectionRoom>> rooms;
    for (const int limit : c.domains)
      rooms.push_back(std::make_unique<session::ConnectionRoom>(limit));
    EXPECT_EQ(session::ClientReserve(c.limit), c.reserve)
        << c.limit << " with " << c.domains.size() << " domain(s)";
  }
  EXPECT_EQ(session::ClientReserve(256), 48u);
}

// 0 or EMFILE for an open of the share's user, counted afresh.
int Shortage(const session::DescriptorShare* share) {
  (void)platform::FreeDescriptors();
  return session::ClientOpenShortage(share);
}

// With 100 descriptors free under a limit of 256 (the reserve 48), a user holding 50 may open one
// more and then holds what stays free above the reserve; one more is refused, while the others
// still open. The users' sessions share one count.
TEST(ClientDescriptorsTest, AUserHoldsNoMoreThanItLeavesFreeAboveTheReserve) {
  CSUser bob;
  bob.domainId = 1;
  bob.id = 2;
  bob.name = "bob";
  CSUser carol = bob;
  carol.id = 3;
  carol.name = "carol";
  const std::shared_ptr<session::DescriptorShare> share = session::JoinDescriptorShare(bob);
  EXPECT_EQ(session::JoinDescriptorShare(bob), share);
  const std::shared_ptr<session::DescriptorShare> other = session::JoinDescriptorShare(carol);
  EXPECT_NE(other, share);
  std::vector<session::HeldDescriptor> held;
  while (held.size() < 50) held.emplace_back(share);
  EXPECT_EQ(share->Held(), 50u);
  {
    const DescriptorsTaken taken(100, 256);
    EXPECT_EQ(Shortage(share.get()), 0);
    held.emplace_back(share);
    EXPECT_EQ(Shortage(share.get()), EMFILE);
    EXPECT_EQ(Shortage(other.get()), 0);
    EXPECT_EQ(Shortage(nullptr), 0);
  }
  held.clear();
  EXPECT_EQ(share->Held(), 0u);
}

}  // namespace
