/*
 * Runs the file helpers against real files in a temporary home: creating folder trees, emptying a
 * folder, and reading sizes and write times. Paths are passed as strings, and for the folder
 * helpers the text after the last slash counts as a file name, not a folder.
 */
#include "common/FileHelpers.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/AtomicFile.h"
#include "tests/support/TempHome.h"

namespace {

namespace fs = std::filesystem;

// A failed ASSERT here leaves only this helper; the calling test is marked as failed but goes on.
void MakeFile(const fs::path& path, const std::string& bytes) {
  ASSERT_EQ(platform::WriteFileAtomically(path, bytes, 0644), 0);
}

TEST(FileHelpersTest, CreateDirTreeMakesEveryLevelButTheLastPart) {
  kest::test::TempHome home;
  EXPECT_EQ(CreateDirTree(home.path().string() + "/a/b/c/"), 0);
  EXPECT_TRUE(fs::is_directory(home.path() / "a" / "b" / "c"));
  // Only "x" is created, because "file.txt" follows the last slash. The path above ends in a
  // slash, so "c" was created too.
  EXPECT_EQ(CreateDirTree(home.path().string() + "/x/file.txt"), 0);
  EXPECT_TRUE(fs::is_directory(home.path() / "x"));
  EXPECT_FALSE(fs::exists(home.path() / "x" / "file.txt"));
  EXPECT_EQ(CreateDirTree(home.path().string() + "/a/b/c/"), 0) << "existing levels are fine";
}

TEST(FileHelpersTest, CreateDirTreeStopsAtALevelThatIsAFile) {
  kest::test::TempHome home;
  MakeFile(home.path() / "f", "x");
  EXPECT_NE(CreateDirTree(home.path().string() + "/f/sub/deeper/"), 0);
  EXPECT_FALSE(fs::exists(home.path() / "f" / "sub"));
}

TEST(FileHelpersTest, DeleteFolderFilesDeletesFilesButNotFolders) {
  kest::test::TempHome home;
  const fs::path folder = home.path() / "certs";
  fs::create_directory(folder);
  MakeFile(folder / "a.pem", "a");
  MakeFile(folder / "b.pem", "b");
  // Empties "certs"; the last part of the path need not exist.
  EXPECT_TRUE(DeleteFolderFiles((folder / "ignored-name").string()));
  EXPECT_TRUE(fs::is_empty(folder));
  fs::create_directory(folder / "sub");
  MakeFile(folder / "c.pem", "c");
  // The subfolder cannot be deleted as a file, which makes the result false.
  EXPECT_FALSE(DeleteFolderFiles(folder.string() + "/"));
  EXPECT_FALSE(fs::exists(folder / "c.pem")) << "a failed deletion does not stop the others";
  EXPECT_TRUE(fs::exists(folder / "sub"));
  // A missing folder leaves nothing to delete and counts as success.
  EXPECT_TRUE(DeleteFolderFiles((home.path() / "missing" / "x").string()));
}

TEST(FileHelpersTest, FileSizeAndWriteTime) {
  kest::test::TempHome home;
  const fs::path file = home.path() / "f";
  MakeFile(file, "12345");
  EXPECT_EQ(GetFileSizeByName(file.string()), 5);
  EXPECT_EQ(GetFileSizeByName((home.path() / "missing").string()), 0);
  EXPECT_EQ(GetFileSizeByName(home.path().string()), 0) << "a folder has no file size";
  // The first entry is the access time, the second the modification time. They differ so that
  // reading the wrong one would show.
  const timespec times[2] = {{1000000000, 0}, {1234567890, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  EXPECT_EQ(GetFileWriteTime(file.string()), 1234567890);
  EXPECT_EQ(GetFileWriteTime((home.path() / "missing").string()), 0);
}

}  // namespace
