/*
 * Takes named locks within one process and between two, and checks which names may become a lock
 * file in the runtime folder. A lock is held for the life of its NamedLock object, and the time
 * given is how long the constructor waits for it. Held() tells whether it was taken, and Error()
 * why not: EINVAL for a refused name, EWOULDBLOCK when the time ran out.
 */
#include "platform/NamedLock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "platform/SiteFolders.h"
#include "tests/support/TempHome.h"

namespace {

using namespace std::chrono_literals;
using platform::NamedLock;

TEST(NamedLockTest, NamesThatCouldLeaveTheRuntimeFolderAreRefused) {
  kest::test::TempHome home;
  // The length 3 keeps the NUL inside the name. The last name is one character too long, while the
  // accepted list holds one of exactly the greatest length.
  const std::string refused[] = {"",
                                 "a/b",
                                 "../x",
                                 "/etc/passwd",
                                 std::string("a\0b", 3),
                                 std::string(platform::kMaxNamedLockName + 1, 'x')};
  for (const std::string& name : refused) {
    EXPECT_FALSE(platform::NamedLockPath(name).has_value()) << name;
    const NamedLock lock(name, 0ms);
    EXPECT_FALSE(lock.Held());
    EXPECT_EQ(lock.Error(), EINVAL);
  }
  const auto runtime = platform::GetSiteFolders().runtime;
  // A backslash is an ordinary character in a file name here, and even ".." must give a path
  // directly in the runtime folder.
  const std::string accepted[] = {"FTPMUTEXS9", "KESTFTPSRVR200407132399", "Global\\Name", "..",
                                  std::string(platform::kMaxNamedLockName, 'x')};
  for (const std::string& name : accepted) {
    const auto path = platform::NamedLockPath(name);
    ASSERT_TRUE(path.has_value()) << name;
    EXPECT_EQ(path->parent_path(), runtime) << name;
    EXPECT_TRUE(NamedLock(name, 0ms).Held()) << name;
  }
}

TEST(NamedLockTest, WaitTimesOutWhileAnotherHolderHasTheLock) {
  kest::test::TempHome home;
  {
    const NamedLock first("FTPMUTEXS9", 0ms);
    ASSERT_TRUE(first.Held());
    const auto start = std::chrono::steady_clock::now();
    const NamedLock second("FTPMUTEXS9", 100ms);
    EXPECT_FALSE(second.Held());
    EXPECT_EQ(second.Error(), EWOULDBLOCK);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
    EXPECT_TRUE(NamedLock("other", 0ms).Held()) << "names are independent";
  }
  EXPECT_TRUE(NamedLock("FTPMUTEXS9", 0ms).Held()) << "released with its holder";
}

TEST(NamedLockTest, ALockHeldByAnotherProcessIsWaitedForUntilReleased) {
  kest::test::TempHome home;
  int toChild[2];
  int fromChild[2];
  ASSERT_EQ(::pipe(toChild), 0);
  ASSERT_EQ(::pipe(fromChild), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child closes its copy of the write end; otherwise its read would not see the end of the
  // pipe when the parent closes the other copy.
  if (pid == 0) {
    ::close(toChild[1]);
    const NamedLock lock("shared", 0ms);
    char c = lock.Held() ? 'y' : 'n';
    (void)!::write(fromChild[1], &c, 1);
    (void)!::read(toChild[0], &c, 1);  // holds the lock until told
    ::_exit(0);
  }
  char held = 0;
  // This read returns only once the child has tried the lock, so the parent cannot get there
  // first.
  ASSERT_EQ(::read(fromChild[0], &held, 1), 1);
  ASSERT_EQ(held, 'y');
  EXPECT_EQ(NamedLock("shared", 50ms).Error(), EWOULDBLOCK);
  ::close(toChild[1]);
  // Closing the pipe ends the child, whose exit frees the lock while this call may already be
  // waiting.
  EXPECT_TRUE(NamedLock("shared", 5000ms).Held());
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(toChild[0]);
  ::close(fromChild[0]);
  ::close(fromChild[1]);
}

}  // namespace
