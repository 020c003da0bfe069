#include "tests/support/SshfsMount.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/TempHome.h"

namespace kest::test {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The errno of a call that failed; 0 when it succeeded.
int ErrorOf(int result) {
  return result == 0 ? 0 : errno;
}

fs::path MadeFolder(const fs::path& folder) {
  fs::create_directories(folder);
  return folder;
}

class SshfsMountTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (!mount_.Mounted()) GTEST_SKIP() << mount_.Reason();
  }

  const TempHome home_;
  const fs::path backing_ = MadeFolder(home_.path() / "backing");
  const SshfsMount mount_{backing_, home_.path() / "mount"};
  const fs::path& mounted_ = mount_.MountPoint();
};

TEST_F(SshfsMountTest, WhatIsWrittenOnEitherSideShowsOnTheOtherAtOnce) {
  std::ofstream(mounted_ / "through") << "from the mount";
  std::ofstream(backing_ / "beside") << "from the backing folder";
  EXPECT_EQ(ReadAll(backing_ / "through"), "from the mount");
  EXPECT_EQ(ReadAll(mounted_ / "beside"), "from the backing folder");
  fs::remove(backing_ / "beside");
  EXPECT_FALSE(fs::exists(mounted_ / "beside"));
}

// sshfs implements rename without flags only; the kernel refuses a taken name before asking it.
TEST_F(SshfsMountTest, RenameWithFlagsIsRefused) {
  std::ofstream(mounted_ / "a") << "a";
  std::ofstream(mounted_ / "b") << "b";
  const auto a = mounted_ / "a";
  const auto b = mounted_ / "b";
  const auto c = mounted_ / "c";
  EXPECT_EQ(ErrorOf(::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, c.c_str(), RENAME_NOREPLACE)),
            EINVAL);
  EXPECT_EQ(ErrorOf(::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_NOREPLACE)),
            EEXIST);
  EXPECT_EQ(ErrorOf(::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE)),
            EINVAL);
  EXPECT_EQ(ReadAll(backing_ / "a"), "a");
  EXPECT_EQ(ReadAll(backing_ / "b"), "b");
  EXPECT_FALSE(fs::exists(backing_ / "c"));
  EXPECT_EQ(ErrorOf(::rename(a.c_str(), b.c_str())), 0);
  EXPECT_EQ(ReadAll(backing_ / "b"), "a");
}

// SFTP carries no link count: every file on the mount shows one.
TEST_F(SshfsMountTest, AHardLinkIsMadeButTheMountCountsOneLink) {
  std::ofstream(mounted_ / "file") << "linked";
  const auto file = mounted_ / "file";
  const auto link = mounted_ / "link";
  ASSERT_EQ(ErrorOf(::linkat(AT_FDCWD, file.c_str(), AT_FDCWD, link.c_str(), 0)), 0);
  EXPECT_EQ(fs::hard_link_count(backing_ / "file"), 2u);
  EXPECT_EQ(ReadAll(link), "linked");
  struct statx status {};
  ASSERT_EQ(ErrorOf(::statx(AT_FDCWD, file.c_str(), 0, STATX_NLINK, &status)), 0);
  EXPECT_EQ(status.stx_nlink, 1u);
}

// The children of this process not yet reaped, one pid a line.
std::string Children() {
  std::string pids;
  for (const fs::directory_entry& task : fs::directory_iterator("/proc/self/task"))
    pids += ReadAll(task.path() / "children");
  return pids;
}

TEST(SshfsMountEndTest, DestroyedItLeavesNoMountAndNoProgram) {
  const TempHome home;
  const fs::path backing = MadeFolder(home.path() / "backing");
  std::ofstream(backing / "file") << "text";
  fs::path mounted;
  {
    const SshfsMount mount(backing, home.path() / "mount");
    if (!mount.Mounted()) GTEST_SKIP() << mount.Reason();
    mounted = mount.MountPoint();
    EXPECT_TRUE(fs::exists(mounted / "file"));
  }
  EXPECT_TRUE(fs::is_empty(mounted));
  EXPECT_EQ(Children(), "");
}

}  // namespace
}  // namespace kest::test
