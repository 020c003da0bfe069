// The size of a folder tree: every regular file below the folder, links never followed.
#include "platform/FolderTreeSize.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/TempHome.h"

namespace {

namespace fs = std::filesystem;

// The parent folders are made on the way, so a nested tree needs only the paths of its files.
void MakeFile(const fs::path& path, size_t size) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << std::string(size, 'x');
}

// The size of the tree, counted without an error.
platform::TreeSize SumOf(const fs::path& folder) {
  platform::TreeSize size;
  EXPECT_EQ(platform::SumFolderTree(folder.string(), size), 0) << folder;
  return size;
}

// Each size fills its own decimal digit, 1000 + 200 + 30 + 4 = 1234, so a wrong sum shows which
// file was missed or counted twice.
TEST(FolderTreeSizeTest, CountsTheRegularFilesOfEveryFolderBelow) {
  kest::test::TempHome temp;
  const fs::path home = temp.path() / "home";
  MakeFile(home / "a", 1000);
  MakeFile(home / "sub" / "b", 200);
  MakeFile(home / "sub" / "deeper" / "c", 30);
  MakeFile(home / "sub" / "deeper" / "d", 4);
  fs::create_directories(home / "empty" / "also-empty");
  const platform::TreeSize size = SumOf(home);
  EXPECT_EQ(size.bytes, 1234u);
  EXPECT_EQ(size.files, 4u);
}

// Following "file-link" or "folder-link" would add the 5000 bytes of "big", and following "loop"
// would lead back into the tree being counted.
TEST(FolderTreeSizeTest, LinksAreNotFollowed) {
  kest::test::TempHome temp;
  const fs::path home = temp.path() / "home";
  const fs::path outside = temp.path() / "outside";
  MakeFile(home / "a", 10);
  MakeFile(outside / "big", 5000);
  fs::create_symlink(outside / "big", home / "file-link");
  fs::create_directory_symlink(outside, home / "folder-link");
  fs::create_directory_symlink(home, home / "loop");
  EXPECT_EQ(SumOf(home).bytes, 10u);
  // The folder named may itself be a link.
  fs::create_directory_symlink(home, temp.path() / "home-link");
  EXPECT_EQ(SumOf(temp.path() / "home-link").bytes, 10u);
}

// Each level is left through "..", so a tree deeper than the descriptors left is counted whole.
TEST(FolderTreeSizeTest, ADeepTreeIsCountedWithAFewDescriptors) {
  kest::test::TempHome temp;
  const fs::path home = temp.path() / "home";
  fs::path folder = home;
  // Each level adds a file of 1 byte and a side folder with one of 2 bytes, so 300 levels make 900
  // bytes in 600 files. The side folder lies next to "d", so the walk must be back in the right
  // parent to reach both.
  for (int level = 0; level < 300; ++level) {
    folder /= "d";
    MakeFile(folder / "f", 1);
    MakeFile(folder.parent_path() / ("side" + std::to_string(level)) / "g", 2);
  }
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  // dup returns the lowest free descriptor number. With the limit set 8 above it, at most eight
  // more descriptors can be opened, far fewer than the 300 levels.
  const int lowestFree = ::dup(STDERR_FILENO);
  ::close(lowestFree);
  rlimit few = saved;
  few.rlim_cur = static_cast<rlim_t>(lowestFree) + 8;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &few), 0);
  platform::TreeSize size;
  // The result is kept and checked only after the old limit is back, so that a failure cannot
  // leave the rest of the process short of descriptors.
  const int error = platform::SumFolderTree(home.string(), size);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(size.bytes, 900u);
  EXPECT_EQ(size.files, 600u);
}

TEST(FolderTreeSizeTest, AMissingFolderIsAnError) {
  kest::test::TempHome temp;
  platform::TreeSize size;
  EXPECT_EQ(platform::SumFolderTree((temp.path() / "missing").string(), size), ENOENT);
  EXPECT_EQ(size.bytes, 0u);
}

}  // namespace
