// One user's used bytes against the quota, shared by the user's sessions.
#include "common/Quota.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "records/CSUser.h"
#include "tests/support/TempHome.h"

namespace {

constexpr int64_t kMiB = 1048576;

CSUser UserWithQuota(int64_t quota, int64_t used = 0, int32_t id = 7) {
  CSUser user;
  user.domainId = 1;
  user.id = id;
  user.name = "alice";
  user.quota = quota;
  user.used = used;
  return user;
}

TEST(QuotaTest, AnAdditionThatWouldPassTheQuotaIsRefused) {
  struct Case {
    int64_t quota;
    int64_t used;
    int64_t bytes;
    bool added;
    int64_t roomAfter;
  };
  const Case cases[] = {
      {1, 0, kMiB, true, 0},
      {1, 1, kMiB, false, kMiB - 1},
      {1, kMiB - 10, 10, true, 0},
      {1, kMiB - 10, 11, false, 10},
      {1, kMiB + 5, 0, true, 0},
      {1, kMiB + 5, 1, false, 0},
      {INT64_MAX, INT64_MAX - 1, 1, true, 0},
  };
  for (const Case& c : cases) {
    UserQuota quota(c.quota, c.used);
    EXPECT_EQ(quota.TryAdd(c.bytes), c.added) << c.quota << " " << c.used << " " << c.bytes;
    EXPECT_EQ(quota.Room(), c.roomAfter) << c.quota << " " << c.used << " " << c.bytes;
  }
}

// Bytes given back never take the count below zero; bytes already written count even past the
// quota.
TEST(QuotaTest, ReleasedBytesNeverTakeTheCountBelowZero) {
  UserQuota quota(1, 5000);
  quota.Adjust(-1000);
  EXPECT_EQ(quota.Used(), 4000);
  quota.Adjust(-10000);
  EXPECT_EQ(quota.Used(), 0);
  quota.Adjust(2 * 1048576);
  EXPECT_EQ(quota.Used(), 2 * 1048576);
  EXPECT_EQ(quota.Room(), 0);
}

// Sessions adding at once: every byte added is counted, and together they never pass the quota.
TEST(QuotaTest, SessionsAddingAtOnceStayWithinTheQuota) {
  UserQuota quota(1, 0);
  std::atomic<int64_t> added{0};
  std::vector<std::thread> sessions;
  for (int i = 0; i < 8; ++i) {
    sessions.emplace_back([&] {
      while (quota.TryAdd(4093)) added += 4093;
    });
  }
  for (std::thread& session : sessions) session.join();
  EXPECT_EQ(quota.Used(), added.load());
  EXPECT_LE(added.load(), kMiB);
  EXPECT_GT(added.load(), kMiB - 4093);
}

TEST(QuotaTest, TheSessionsOfAUserShareOneFigure) {
  QuotaLedger ledger;
  EXPECT_EQ(ledger.Join(UserWithQuota(0)), nullptr);  // no quota, nothing to share
  const std::shared_ptr<UserQuota> first = ledger.Join(UserWithQuota(1, 100));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->Used(), 100);
  const std::shared_ptr<UserQuota> second = ledger.Join(UserWithQuota(2, 555));
  EXPECT_EQ(second, first);  // the running figure stays; the quota is the newer record's
  EXPECT_EQ(second->Used(), 100);
  EXPECT_EQ(second->Room(), 2 * kMiB - 100);
  EXPECT_NE(ledger.Join(UserWithQuota(1, 0, 8)), first);  // another user
  CSUser elsewhere = UserWithQuota(1);
  elsewhere.domainId = 2;
  EXPECT_NE(ledger.Join(elsewhere), first);
}

TEST(QuotaTest, AFigureEndsWithItsLastSession) {
  QuotaLedger ledger;
  std::shared_ptr<UserQuota> session = ledger.Join(UserWithQuota(1));
  ASSERT_TRUE(session->TryAdd(900));
  session.reset();
  EXPECT_EQ(ledger.Join(UserWithQuota(1, 7))->Used(), 7);  // the record's "Used" again
}

TEST(QuotaTest, TheRecountTakesEveryFileBelowTheHome) {
  kest::test::TempHome temp;
  const std::filesystem::path home = temp.path() / "home";
  const std::filesystem::path outside = temp.path() / "outside";
  std::filesystem::create_directories(home / "sub" / "deeper");
  std::filesystem::create_directories(outside);
  UserQuota quota(1, 5000);
  quota.Recount(home.string() + "/", 77);
  EXPECT_EQ(quota.Used(), 77);  // an empty home gives the record's stored count
  std::ofstream(home / "a.bin") << std::string(1000, 'a');
  std::ofstream(home / "sub" / "b.bin") << std::string(24, 'b');
  std::ofstream(home / "sub" / "deeper" / "c.bin") << std::string(5000, 'c');
  std::ofstream(outside / "d.bin") << std::string(9000, 'd');
  std::filesystem::create_symlink(outside / "d.bin", home / "sub" / "d-link");
  std::filesystem::create_directory_symlink(outside, home / "outside-link");
  quota.Recount(home.string() + "/", 77);
  EXPECT_EQ(quota.Used(), 6024);
  quota.Recount((temp.path() / "missing").string() + "/", 77);
  EXPECT_EQ(quota.Used(), 6024);  // a home that cannot be read leaves the count
}

}  // namespace
