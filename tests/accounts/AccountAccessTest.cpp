/*
 * Checks folder access decisions for an account other than the one running the test, and the
 * switch of file-system identity for a single thread. The fixture makes folders that differ in
 * owner, group and mode, and describes a stranger by ids alone. One test compares decisions by
 * path and by opened folder against a table; the other holds a second thread in the switched
 * identity while the first checks its own.
 */
#include "accounts/AccountAccess.h"

#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "accounts/PathRights.h"
#include "tests/support/TempHome.h"

namespace {

namespace fs = std::filesystem;

// An identity that owns nothing on this machine and has no account entry.
constexpr uid_t kStrangerUid = 54321;
constexpr gid_t kStrangerGid = 54321;

class AccountAccessTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "changing the file-system identity needs root";
    // The path is made canonical so that it holds no symbolic links, and the base gets mode 0755
    // so that the stranger can pass through it to the folders below.
    base_ = fs::canonical(temp_.path()).string() + "/";
    ::chmod(base_.c_str(), 0755);
    Make("open", 0755);
    Make("private", 0700);
    Make("shared", 0777);
    Make("group", 0770, 0, kStrangerGid);
    Make("own", 0700, kStrangerUid, kStrangerGid);
    stranger_.uid = kStrangerUid;
    stranger_.gid = kStrangerGid;
    stranger_.groups = {kStrangerGid};
  }

  // The mode is set by chmod because create_directory is subject to the umask: under 022, "shared"
  // would come out as 0755 instead of 0777.
  void Make(const std::string& name, mode_t mode, uid_t uid = 0, gid_t gid = 0) {
    const std::string path = base_ + name;
    fs::create_directory(path);
    ASSERT_EQ(::chown(path.c_str(), uid, gid), 0);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
  }

  kest::test::TempHome temp_;
  std::string base_;
  platform::AccountIds stranger_;
};

TEST_F(AccountAccessTest, AnAccountThatOwnsNothingGetsOnlyWhatOthersMay) {
  struct Case {
    const char* path;
    int kind;
    int expected;
  };
  // The stranger falls under a different part of the mode in each folder: others for "open",
  // "private" and "shared", the group for "group", the owner for "own". With 0755, others may read
  // and list but not write, hence 1, 1 and 0 for "open/".
  const Case cases[] = {
      {"open/", kAccessRead, 1},       {"open/", kAccessList, 1},
      {"open/", kAccessWrite, 0},      {"open/", kAccessDelete, 0},
      {"open/new/", kAccessMakeFolder, 0},
      {"private/", kAccessRead, 0},    {"private/", kAccessList, 0},
      {"shared/", kAccessWrite, 1},    {"shared/", kAccessAppend, 1},
      {"shared/", kAccessRemoveFolder, 1}, {"shared/new/", kAccessMakeFolder, 1},
      {"group/", kAccessRead, 1},      {"group/", kAccessWrite, 1},
      {"own/", kAccessWrite, 1},
  };
  for (const Case& c : cases) {
    std::string reason;
    EXPECT_EQ(CheckAccountFolderAccess(stranger_, base_ + c.path, c.kind, reason), c.expected)
        << c.path << " kind " << c.kind << ": " << reason;
    // The same judged on the opened folder the kind concerns (the parent of a new folder).
    const std::string path = base_ + c.path;
    // The folder to be made does not exist, so its parent is opened. parent_path is needed twice:
    // the first call only drops the trailing slash of "shared/new/", the second drops "new".
    const std::string folder =
        c.kind == kAccessMakeFolder ? fs::path(path).parent_path().parent_path().string() : path;
    // O_PATH yields a descriptor that merely names the folder, without opening it for reading.
    const int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << folder;
    EXPECT_EQ(CheckAccountOpenedFolderAccess(stranger_, fd, path, c.kind, reason), c.expected)
        << c.path << " kind " << c.kind << " opened: " << reason;
    ::close(fd);
  }
  // With group 54322 instead of 54321 the account is neither owner nor group member of "group",
  // and 0770 leaves others nothing. That shows the earlier grant came from the group.
  platform::AccountIds noGroups = stranger_;
  noGroups.gid = kStrangerGid + 1;
  noGroups.groups = {kStrangerGid + 1};
  std::string reason;
  EXPECT_EQ(CheckAccountFolderAccess(noGroups, base_ + "group/", kAccessRead, reason), 0);
  EXPECT_EQ(reason, "Could not access - " + base_ + "group/ (Permission denied)\r\n");
}

TEST_F(AccountAccessTest, TheIdentityIsThisThreadsAndComesBack) {
  // Two promises fix the order: `switched` tells the main thread that the other identity is in
  // force, and `release` keeps the worker inside its scope until the main thread has checked.
  std::promise<void> switched;
  std::promise<void> release;
  std::thread other([&] {
    platform::ScopedFsIdentity identity(stranger_);
    EXPECT_TRUE(identity.Active());
    // AT_EACCESS is needed because faccessat otherwise judges by the real user and group ids.
    EXPECT_NE(::faccessat(AT_FDCWD, (base_ + "private").c_str(), R_OK, AT_EACCESS), 0);
    switched.set_value();
    release.get_future().wait();
  });
  switched.get_future().wait();
  // This thread keeps its own identity meanwhile.
  EXPECT_EQ(::faccessat(AT_FDCWD, (base_ + "private").c_str(), R_OK | W_OK, AT_EACCESS), 0);
  release.set_value();
  other.join();
  {
    platform::ScopedFsIdentity identity(stranger_);
    ASSERT_TRUE(identity.Active());
  }
  // An id of -1 is invalid, so these calls change nothing and just return the id in force. That is
  // the way to read it, and 0 shows that root's identity is back after the scope.
  EXPECT_EQ(::setfsuid(static_cast<uid_t>(-1)), 0);
  EXPECT_EQ(::setfsgid(static_cast<gid_t>(-1)), 0);
  EXPECT_EQ(::faccessat(AT_FDCWD, (base_ + "private").c_str(), R_OK | W_OK, AT_EACCESS), 0);
}

}  // namespace
