/*
 * Checks that an atomic write replaces the whole content, leaves mode 0600 and no extra file, and
 * that reading a missing file returns the errno value.
 */
#include "platform/AtomicFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/TempHome.h"

namespace {

TEST(AtomicFileTest, ReplacesContentAndKeepsPrivateMode) {
  kest::test::TempHome home;
  const auto file = home.path() / "f.txt";
  ASSERT_EQ(platform::WriteFileAtomically(file, "one"), 0);
  // Writes over an existing file; the CRLF must come back byte for byte.
  ASSERT_EQ(platform::WriteFileAtomically(file, "two\r\n"), 0);
  std::string read;
  ASSERT_EQ(platform::ReadWholeFile(file, read), 0);
  EXPECT_EQ(read, "two\r\n");
  struct stat st{};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home.path()), {}), 1)
      << "no temporary file is left behind";
}

TEST(AtomicFileTest, ReadOfMissingFileReportsEnoent) {
  kest::test::TempHome home;
  std::string read;
  EXPECT_EQ(platform::ReadWholeFile(home.path() / "none", read), ENOENT);
}

}  // namespace
