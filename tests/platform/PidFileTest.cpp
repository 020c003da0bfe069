/*
 * Forks a process that claims a PID file and checks that others read its process id, and cannot
 * claim the file, for as long as it lives. One pipe tells the parent that the claim was made; the
 * other keeps the child alive until the checks are done.
 */
#include "platform/PidFile.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/TempHome.h"

namespace {

TEST(PidFileTest, AnotherProcessSeesTheOwnerUntilItEnds) {
  kest::test::TempHome home;
  const auto path = home.path() / "server.pid";
  EXPECT_EQ(platform::LockedPidFileOwner(path), 0) << "missing file";
  int ready[2];
  int release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t owner = ::fork();
  if (owner == 0) {
    const platform::PidFile file(path);
    char byte = file.Held() ? '1' : '0';
    (void)!::write(ready[1], &byte, 1);
    (void)!::read(release[0], &byte, 1);
    ::_exit(0);
  }
  ASSERT_GT(owner, 0);
  char held = 0;
  ASSERT_EQ(::read(ready[0], &held, 1), 1);
  EXPECT_EQ(held, '1');
  EXPECT_EQ(platform::LockedPidFileOwner(path), owner);
  // The temporary object is gone at the end of the statement.
  EXPECT_FALSE(platform::PidFile(path).Held()) << "a second claim while the owner lives";
  (void)!::write(release[1], "x", 1);
  // Waiting for the child makes sure its lock is gone before the next check.
  ASSERT_EQ(::waitpid(owner, nullptr, 0), owner);
  EXPECT_EQ(platform::LockedPidFileOwner(path), 0) << "the lock ends with its process";
  const platform::PidFile mine(path);
  EXPECT_TRUE(mine.Held());
  for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
}

}  // namespace
