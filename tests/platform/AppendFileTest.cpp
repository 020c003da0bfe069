/*
 * Checks that a held append file follows its path rather than the file it first opened, through a
 * rename, a removal and a change of path.
 */
#include "platform/AppendFile.h"

#include <gtest/gtest.h>

#include "platform/AtomicFile.h"
#include "tests/support/TempHome.h"

namespace {

std::string Read(const std::filesystem::path& path) {
  std::string text;
  (void)platform::ReadWholeFile(path, text);
  return text;
}

TEST(HeldAppendFileTest, FollowsThePathWhenTheFileIsMovedOrRemoved) {
  kest::test::TempHome home;
  const auto log = home.path() / "system.log";
  const auto moved = home.path() / "system.log.1";
  platform::HeldAppendFile file;
  ASSERT_TRUE(file.Append(log, "one\n"));
  ASSERT_TRUE(file.Append(log, "two\n"));
  EXPECT_EQ(Read(log), "one\ntwo\n");

  std::filesystem::rename(log, moved);
  // An open descriptor would still lead to the renamed file, so "three" must land in a newly made
  // one.
  ASSERT_TRUE(file.Append(log, "three\n"));
  EXPECT_EQ(Read(moved), "one\ntwo\n");
  EXPECT_EQ(Read(log), "three\n");

  std::filesystem::remove(log);
  ASSERT_TRUE(file.Append(log, "four\n"));
  EXPECT_EQ(Read(log), "four\n");

  const auto other = home.path() / "other.log";
  ASSERT_TRUE(file.Append(other, "five\n"));
  EXPECT_EQ(Read(other), "five\n");
  EXPECT_EQ(Read(log), "four\n");
  // A missing parent folder is not created; the append fails.
  EXPECT_FALSE(file.Append(home.path() / "missing" / "x.log", "six\n"));
}

}  // namespace
