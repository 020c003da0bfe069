/*
 * Checks a named shared memory object from both sides: one SharedMemory creates it, others open it
 * by the same name, and a write through one mapping shows in another. Create and Open return 0 or
 * an errno value, so refusals are compared with ENOENT, EPERM and EINVAL. Each test sets up a
 * TempHome before asking for a name, because the name depends on the home in force.
 */
#include "platform/SharedMemory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "tests/support/TempHome.h"

namespace platform {
namespace {

constexpr size_t kSize = 4097;

TEST(SharedMemoryTest, AnOpenerSeesWhatTheCreatorWroteAndTheNameGoesWithTheCreator) {
  kest::test::TempHome home;
  const std::string name = SharedMemoryName("test");
  SharedMemory created;
  ASSERT_EQ(created.Create(name, kSize), 0);
  // Five bytes are the four letters and the terminating null, which EXPECT_STREQ needs to stop at.
  std::memcpy(created.Data(), "rows", 5);

  SharedMemory reader;
  ASSERT_EQ(reader.Open(name, kSize, false), 0);
  EXPECT_STREQ(reader.Data(), "rows");
  EXPECT_TRUE(reader.StillNamed());
  SharedMemory writer;
  ASSERT_EQ(writer.Open(name, kSize, true), 0);
  std::memcpy(writer.Data(), "kick", 5);
  EXPECT_STREQ(created.Data(), "kick");

  const int fd = ::shm_open(name.c_str(), O_RDONLY, 0);
  ASSERT_GE(fd, 0);
  struct stat info {};
  ASSERT_EQ(::fstat(fd, &info), 0);
  ::close(fd);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // The reader keeps its mapping, but the name is gone, so a new Open finds nothing.
  created.Reset();
  EXPECT_FALSE(reader.StillNamed());
  EXPECT_EQ(SharedMemory().Open(name, kSize, false), ENOENT);
}

TEST(SharedMemoryTest, ACreatorReplacesAnOldObjectAndOpenersNoticeIt) {
  kest::test::TempHome home;
  const std::string name = SharedMemoryName("test");
  SharedMemory first;
  ASSERT_EQ(first.Create(name, kSize), 0);
  std::memcpy(first.Data(), "old", 4);
  SharedMemory reader;
  ASSERT_EQ(reader.Open(name, kSize, false), 0);

  SharedMemory second;
  ASSERT_EQ(second.Create(name, kSize), 0);
  // A zero byte here shows a fresh object, since the replaced one began with "old".
  EXPECT_EQ(second.Data()[0], '\0');
  EXPECT_FALSE(reader.StillNamed());
  ASSERT_EQ(reader.Open(name, kSize, false), 0);
  EXPECT_TRUE(reader.StillNamed());
}

TEST(SharedMemoryTest, OpenRefusesObjectsOthersMayWriteAndAWrongSize) {
  kest::test::TempHome home;
  const std::string name = SharedMemoryName("test");
  const int fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, kSize), 0);
  // The mode given to shm_open is cut by the umask; fchmod sets 0666 exactly.
  ASSERT_EQ(::fchmod(fd, 0666), 0);
  SharedMemory opened;
  EXPECT_EQ(opened.Open(name, kSize, false), EPERM);
  ASSERT_EQ(::fchmod(fd, 0600), 0);
  EXPECT_EQ(opened.Open(name, kSize + 1, false), EINVAL);
  EXPECT_EQ(opened.Open(name, kSize, false), 0);
  ::close(fd);
  ::shm_unlink(name.c_str());
}

TEST(SharedMemoryTest, EverySiteHasItsOwnNames) {
  std::string first;
  {
    kest::test::TempHome home;
    first = SharedMemoryName("KESTFTP");
  }
  kest::test::TempHome other;
  const std::string second = SharedMemoryName("KESTFTP");
  EXPECT_NE(first, second);
  EXPECT_EQ(second.rfind("/kest-KESTFTP-", 0), 0u);
  // The search starts at 1 to pass over the leading slash.
  EXPECT_EQ(second.find('/', 1), std::string::npos);
}

}  // namespace
}  // namespace platform
