/*
 * Checks the lock folder behind ReservedPort: how a missing one is made, and which existing ones
 * are refused. Each test keeps its folders in a TempHome of its own, apart from the locks that
 * other test processes share.
 */
#include "tests/support/TestPorts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/TempHome.h"

namespace kest::test {
namespace {

namespace fs = std::filesystem;

TEST(TestPortsTest, AMissingLockFolderIsMadeForTheUserAloneAndHoldsThePortsLock) {
  const TempHome home;
  const fs::path folder = home.path() / "ports";
  const int port = ReservedPort(folder.string());
  struct stat status {};
  // lstat does not follow a link, so the check sees the folder's own entry.
  ASSERT_EQ(::lstat(folder.c_str(), &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));
  EXPECT_EQ(status.st_mode & 07777, 0700u);
  EXPECT_EQ(status.st_uid, ::geteuid());
  EXPECT_TRUE(fs::is_regular_file(folder / std::to_string(port)));
}

TEST(TestPortsTest, ALockFolderThatIsASymbolicLinkOrAnotherUsersIsRefused) {
  const TempHome home;
  const fs::path real = home.path() / "real";
  fs::create_directory(real);
  fs::create_directory_symlink(real, home.path() / "link");
  struct Case {
    // A part of the exception's text, which tells the intended refusal from another failure.
    fs::path folder;
    std::string reason;
  };
  std::vector<Case> cases = {{home.path() / "link", "symbolic link"}};
  // Only root can give a folder to another user.
  if (::geteuid() == 0) {
    const fs::path foreign = home.path() / "foreign";
    fs::create_directory(foreign);
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    cases.push_back({foreign, "belongs to another user"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    try {
      (void)ReservedPort(c.folder.string());
      ADD_FAILURE() << "a port was reserved";
    } catch (const std::runtime_error& refusal) {
      EXPECT_NE(std::string(refusal.what()).find(c.reason), std::string::npos) << refusal.what();
    }
  }
  // The link leads to `real`, so a lock file in it would show that the link had been followed.
  EXPECT_TRUE(fs::is_empty(real));
}

}  // namespace
}  // namespace kest::test
