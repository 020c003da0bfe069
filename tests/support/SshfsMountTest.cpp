/*
 * Checks how a folder served through an sshfs mount behaves beside its backing folder: tests act
 * on one side, by the mounted or the backing path, and read the outcome on the other. Two fixtures
 * build a home, a backing folder and a mount, in that order, one with the default account and one
 * served by `nobody`; both skip when the mount did not come up. Small helpers turn a failed system
 * call into its errno, so a test compares plain numbers. The last test stands outside the
 * fixtures, as it must end the mount itself and look at what remains.
 */
#include "tests/support/SshfsMount.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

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
  // Fits only calls that return 0 on success, with the call itself as the argument, so that
  // nothing in between can change errno.
  return result == 0 ? 0 : errno;
}

// Gives 0 when the file was newly made. ErrorOf does not fit here: open returns a descriptor on
// success, which is seldom 0.
int ExclusiveCreateError(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  ::close(fd);
  return 0;
}

int RenameError(const fs::path& from, const fs::path& to) {
  return ErrorOf(::rename(from.c_str(), to.c_str()));
}

// Returns the folder it made, so a member initializer can have it on disk before the mount, the
// next member, is built on it.
fs::path MadeFolder(const fs::path& folder) {
  fs::create_directories(folder);
  return folder;
}

class SshfsMountTest : public ::testing::Test {
protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so no test writes into a mount folder
    // that has nothing mounted.
    if (!mount_.Mounted()) GTEST_SKIP() << mount_.Reason();
  }

  // The order of these members matters: they are built top down and destroyed bottom up, so the
  // mount ends before home_ removes the tree it lies in.
  const TempHome home_;
  const fs::path backing_ = MadeFolder(home_.path() / "backing");
  const SshfsMount mount_{backing_, home_.path() / "mount"};
  const fs::path& mounted_ = mount_.MountPoint();
};

TEST_F(SshfsMountTest, WhatIsWrittenOnEitherSideShowsOnTheOtherAtOnce) {
  // The temporary stream closes at the end of the statement, so the text is written out before the
  // other side is read.
  std::ofstream(mounted_ / "through") << "from the mount";
  std::ofstream(backing_ / "beside") << "from the backing folder";
  EXPECT_EQ(ReadAll(backing_ / "through"), "from the mount");
  EXPECT_EQ(ReadAll(mounted_ / "beside"), "from the backing folder");
  fs::remove(backing_ / "beside");
  // The mount has just read this name, so an entry kept in a cache would still show here.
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
  // An exchange needs both names to exist, so the kernel lets this one through and the refusal
  // comes from sshfs.
  EXPECT_EQ(ErrorOf(::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE)),
            EINVAL);
  EXPECT_EQ(ReadAll(backing_ / "a"), "a");
  EXPECT_EQ(ReadAll(backing_ / "b"), "b");
  EXPECT_FALSE(fs::exists(backing_ / "c"));
  // Without flags the same rename over a taken name goes through and replaces `b`.
  EXPECT_EQ(ErrorOf(::rename(a.c_str(), b.c_str())), 0);
  EXPECT_EQ(ReadAll(backing_ / "b"), "a");
}

// SFTP carries no link count: every file on the mount shows one.
TEST_F(SshfsMountTest, AHardLinkIsMadeButTheMountCountsOneLink) {
  std::ofstream(mounted_ / "file") << "linked";
  const auto file = mounted_ / "file";
  const auto link = mounted_ / "link";
  ASSERT_EQ(ErrorOf(::linkat(AT_FDCWD, file.c_str(), AT_FDCWD, link.c_str(), 0)), 0);
  // Two links in the backing folder show that a real link was made, not a copy.
  EXPECT_EQ(fs::hard_link_count(backing_ / "file"), 2u);
  EXPECT_EQ(ReadAll(link), "linked");
  struct statx status {};
  ASSERT_EQ(ErrorOf(::statx(AT_FDCWD, file.c_str(), 0, STATX_NLINK, &status)), 0);
  EXPECT_EQ(status.stx_nlink, 1u);
}

// A backing folder any account may write in, in a home any account may pass through.
fs::path SharedFolder(const fs::path& home, const fs::path& folder) {
  fs::create_directories(folder);
  // mkdtemp makes the home for its owner alone. Execute without read lets other accounts reach a
  // path they know but not list the home.
  fs::permissions(home, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  // Set apart from the creation, as the umask would take bits away there. No sticky bit is set, so
  // an account may rename files it does not own.
  fs::permissions(folder, fs::perms::all);
  return folder;
}

// The mount served by an ordinary account, whose rights the backing folder's owners and modes
// decide.
class SshfsAccountMountTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (!mount_.Mounted()) GTEST_SKIP() << mount_.Reason();
  }

  const TempHome home_;
  const fs::path backing_ = SharedFolder(home_.path(), home_.path() / "backing");
  const SshfsMount mount_{backing_, home_.path() / "mount", "nobody"};
  const fs::path& mounted_ = mount_.MountPoint();
};

TEST_F(SshfsAccountMountTest, WhatTheMountMakesBelongsToTheAccount) {
  std::ofstream(mounted_ / "file") << "made";
  fs::create_directory(mounted_ / "folder");
  for (const char* name : {"file", "folder"}) {
    struct stat status {};
    ASSERT_EQ(ErrorOf(::stat((backing_ / name).c_str(), &status)), 0) << name;
    EXPECT_EQ(status.st_uid, mount_.RemoteUid()) << name;
    EXPECT_EQ(status.st_gid, mount_.RemoteGid()) << name;
  }
  // Were the account root, the ownership checks above would say nothing about the account being
  // used.
  EXPECT_NE(mount_.RemoteUid(), 0u);
}

// With fs.protected_hardlinks, only a file's owner, or one who may read and write it, links it.
TEST_F(SshfsAccountMountTest, AnotherAccountsFileIsRenamedButNotLinked) {
  std::ofstream(mounted_ / "ours") << "ours";
  EXPECT_EQ(ErrorOf(::link((mounted_ / "ours").c_str(), (mounted_ / "our link").c_str())), 0);
  std::ofstream(backing_ / "theirs") << "theirs";
  ASSERT_EQ(ErrorOf(::chown((backing_ / "theirs").c_str(), 4242, 4242)), 0);
  // Others may read but not write the file, so the account meets neither condition for linking it.
  fs::permissions(backing_ / "theirs", fs::perms(0644));
  const auto theirs = mounted_ / "theirs";
  const auto link = mounted_ / "link";
  // SFTP has a single status for a denied permission, which the mount reports as EACCES.
  EXPECT_EQ(ErrorOf(::link(theirs.c_str(), link.c_str())), EACCES);
  EXPECT_FALSE(fs::exists(backing_ / "link"));
  // A rename needs write permission on the folder, not on the file, and the shared folder grants
  // it to everyone.
  fs::rename(theirs, mounted_ / "renamed");
  EXPECT_EQ(ReadAll(backing_ / "renamed"), "theirs");
}

TEST_F(SshfsAccountMountTest, ATakenNameIsRefusedAndAnEmptyOneReplaced) {
  struct Case {
    const char* what;
    int (*call)(const fs::path& mounted);
    int error;
  };
  const Case cases[] = {
      {"exclusive create of a file's name",
       [](const fs::path& m) { return ExclusiveCreateError(m / "file"); }, EEXIST},
      {"exclusive create of a folder's name",
       [](const fs::path& m) { return ExclusiveCreateError(m / "folder"); }, EEXIST},
      {"mkdir of a folder's name",
       [](const fs::path& m) { return ErrorOf(::mkdir((m / "folder").c_str(), 0755)); }, EEXIST},
      {"mkdir of a file's name",
       [](const fs::path& m) { return ErrorOf(::mkdir((m / "file").c_str(), 0755)); }, EEXIST},
      {"rename of a folder over an empty folder",
       [](const fs::path& m) { return RenameError(m / "folder", m / "empty folder"); }, 0},
      {"rename of a file over an empty file",
       [](const fs::path& m) { return RenameError(m / "file", m / "empty file"); }, 0},
  };
  for (const Case& c : cases) {
    // Each round restores what an earlier rename took away. Folders still there are left alone,
    // and opening the streams cuts the files back to their starting text.
    fs::create_directories(backing_ / "folder" / "inside");
    fs::create_directory(backing_ / "empty folder");
    std::ofstream(backing_ / "file") << "file";
    std::ofstream(backing_ / "empty file");
    for (const char* name : {"folder", "folder/inside", "empty folder", "file", "empty file"}) {
      const fs::path made = backing_ / name;
      // The names are made directly in the backing folder by the test's own account. Handing them
      // over makes the results depend on the names being taken, not on missing rights.
      ASSERT_EQ(ErrorOf(::chown(made.c_str(), mount_.RemoteUid(), mount_.RemoteGid())), 0);
    }
    EXPECT_EQ(c.call(mounted_), c.error) << c.what;
  }
  // The folder rename carried `inside` along, and the round after it made a new `folder` without
  // touching this one. The last rename put the text into `empty file`.
  EXPECT_TRUE(fs::is_directory(backing_ / "empty folder" / "inside"));
  EXPECT_EQ(ReadAll(backing_ / "empty file"), "file");
}

// The children of this process not yet reaped, one pid a line.
std::string Children() {
  std::string pids;
  // The kernel lists a child under the thread that started it, so every thread is asked.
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
  // The backing folder still holds `file`, so an empty folder here means that nothing is mounted
  // on it any more.
  EXPECT_TRUE(fs::is_empty(mounted));
  // A program that ended but was not waited for would still be listed.
  EXPECT_EQ(Children(), "");
}

}  // namespace
}  // namespace kest::test
