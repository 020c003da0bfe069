/*
 * Checks that the data and runtime folders follow the home TempHome sets, and that the runtime
 * folder exists with access for its owner alone.
 */
#include "platform/SiteFolders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/TempHome.h"

namespace {

TEST(SiteFoldersTest, KestHomeHoldsDataAndRuntimeFoldersWithPrivateModes) {
  kest::test::TempHome home;
  const auto folders = platform::GetSiteFolders();
  EXPECT_EQ(folders.data, home.path());
  EXPECT_EQ(folders.runtime, home.path() / "run");
  struct stat st{};
  ASSERT_EQ(::stat(folders.runtime.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(std::filesystem::exists(folders.program / "platform_tests"));
}

}  // namespace
