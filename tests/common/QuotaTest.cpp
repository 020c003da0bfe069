#include "common/Quota.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "records/CSUser.h"
#include "tests/support/TempHome.h"

namespace {

TEST(QuotaTest, UsedBytesUpToTheQuotaAreWithin) {
  struct Case {
    int64_t quota;
    int64_t used;
    int expected;
  };
  const Case cases[] = {
      {0, INT64_MAX, 1}, {1, 1048576, 1}, {1, 1048577, 0}, {INT64_MAX, INT64_MAX, 1}, {2, 0, 1},
  };
  for (const Case& c : cases) {
    CSUser user;
    user.quota = c.quota;
    user.used = c.used;
    EXPECT_EQ(IsWithinQuota(user), c.expected) << c.quota << " " << c.used;
  }
}

TEST(QuotaTest, CountsMoveWithinTheirRange) {
  CSUser user;
  EXPECT_EQ(AddUsedBytes(user, 5000), 1);
  EXPECT_EQ(SubtractUsedBytes(user, 1000), 1);
  EXPECT_EQ(user.used, 4000);
  (void)SubtractUsedBytes(user, 10000);
  EXPECT_EQ(user.used, 0);
  user.used = INT64_MAX - 1;
  (void)AddUsedBytes(user, 10);
  EXPECT_EQ(user.used, INT64_MAX);
}

TEST(QuotaTest, RecountTakesTheFilesDirectlyInTheHome) {
  kest::test::TempHome temp;
  const std::filesystem::path home = temp.path() / "home";
  std::filesystem::create_directories(home / "sub");
  CSUser user;
  user.home = home.string() + "/";
  user.used = 77;
  EXPECT_EQ(RecalcUsedBytes(user), 1);
  EXPECT_EQ(user.used, 77);  // an empty home leaves the count
  std::ofstream(home / "a.bin") << std::string(1000, 'a');
  std::ofstream(home / "b.bin") << std::string(24, 'b');
  std::ofstream(home / "sub" / "c.bin") << std::string(5000, 'c');
  (void)RecalcUsedBytes(user);
  EXPECT_EQ(user.used, 1024);
}

}  // namespace
