// Renames refuse a taken name and exchanges swap two files alike on each kind of file system: where
// renameat2 lacks a flag, the other way gives the same answers without a hard link (refused too on
// some), a name is claimed before an entry takes it, and the reports say once per mount which call
// it refuses.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/FolderFd.h"
#include "tests/support/FolderMount.h"
#include "tests/support/RefusedCalls.h"
#include "tests/support/SshfsMount.h"
#include "tests/support/TempHome.h"

namespace {

namespace fs = std::filesystem;
using platform::RenameTarget;

// One kind of file system a test runs on: the calls that are made to fail, and the name that
// becomes part of the test's name.
struct FileSystem {
  const char* name;
  kest::test::RefusedCalls refused;
};

// GoogleTest finds this by the parameter's type and prints the name in its messages, where it
// would otherwise show the raw bytes of the struct.
void PrintTo(const FileSystem& system, std::ostream* out) {
  *out << system.name;
}

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class FolderRenameTest : public ::testing::TestWithParam<FileSystem> {
protected:
  void SetUp() override {
    const kest::test::RefusedCalls& refused = GetParam().refused;
    // A parameter that refuses nothing skips RefuseCalls. A failed ASSERT in SetUp keeps the test
    // body from running, so no case is judged on a file system that still accepts what it should
    // refuse.
    if (refused.renameFlags != 0 || refused.links) {
      ASSERT_TRUE(kest::test::RefuseCalls(refused));
    }
    // The path is made canonical because the report test compares root.string() with the path
    // inside the report text, which a link in the home path could make differ.
    root = fs::canonical(home.path()) / "files";
    fs::create_directories(root / "d" / "sub");
    fs::create_directories(root / "empty");
    std::ofstream(root / "f") << "f";
    std::ofstream(root / "g") << "g";
    // The link's target is the bare text "f", so it can be read back unchanged after the link or
    // "f" has been renamed, even when it then leads nowhere.
    fs::create_symlink("f", root / "l");
    ASSERT_EQ(platform::FolderFd::Open(root.string(), folder), 0);
    ASSERT_EQ(platform::FolderFd::Open((root / "d" / "sub").string(), sub), 0);
  }

  // Members are destroyed in reverse order, so both folder handles go before the temporary home
  // they lie in.
  kest::test::TempHome home;
  fs::path root;
  platform::FolderFd folder;
  platform::FolderFd sub;  // "d/sub"
};

// The pair in each value is the refused renameat2 flags and whether hard links are refused too.
// The names go into the test names, so they must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    FileSystems, FolderRenameTest,
    ::testing::Values(FileSystem{"AllFlags", {}},
                      FileSystem{"NoFlags", {RENAME_NOREPLACE | RENAME_EXCHANGE, false}},
                      FileSystem{"NoExchange", {RENAME_EXCHANGE, false}},
                      FileSystem{"NoFlagsNoLinks", {RENAME_NOREPLACE | RENAME_EXCHANGE, true}}),
    [](const auto& info) { return std::string(info.param.name); });

// The rows run in order on one tree and build on each other: "f" moves to "f2" and "g" to "g2"
// before the last row renames "f2" over "g2". A plain rename would replace an empty folder with a
// folder, so the rows onto "empty" show that kFree and kOwnFresh forbid even that.
TEST_P(FolderRenameTest, ATakenNameIsRefusedAndAFreeOneTaken) {
  const struct {
    const char* what;
    const char* from;
    const char* to;
    RenameTarget target;
    int error;
  } cases[] = {
      {"a file onto a file", "f", "g", RenameTarget::kFree, EEXIST},
      {"a file onto a folder", "f", "empty", RenameTarget::kFree, EEXIST},
      {"a folder onto an empty folder", "d", "empty", RenameTarget::kFree, EEXIST},
      {"a folder onto a fresh name taken", "d", "empty", RenameTarget::kOwnFresh, EEXIST},
      {"a link onto a file", "l", "g", RenameTarget::kFree, EEXIST},
      {"a file to a free name", "f", "f2", RenameTarget::kFree, 0},
      {"a link to a free name", "l", "l2", RenameTarget::kFree, 0},
      {"a folder to a free name", "d", "d2", RenameTarget::kFree, 0},
      {"a file to a fresh name", "g", "g2", RenameTarget::kOwnFresh, 0},
      {"a file over a file", "f2", "g2", RenameTarget::kReplaced, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Both types are taken before the rename, without following links. Afterwards a refused target
    // must still have its old type and a taken one the type of the source, so a link has to arrive
    // as a link.
    const fs::file_type from = fs::symlink_status(root / c.from).type();
    const fs::file_type to = fs::symlink_status(root / c.to).type();
    EXPECT_EQ(folder.Rename(c.from, folder, c.to, c.target), c.error);
    // The source stays exactly when the rename fails; a copy left under the old name would show
    // here.
    EXPECT_EQ(fs::exists(fs::symlink_status(root / c.from)), c.error != 0);
    EXPECT_EQ(fs::symlink_status(root / c.to).type(), c.error != 0 ? to : from);
  }
  // "g2" first held "g", so reading "f" proves that kReplaced put the other file in its place.
  EXPECT_EQ(Read(root / "g2"), "f");
  EXPECT_EQ(fs::read_symlink(root / "l2"), "f");
  EXPECT_TRUE(fs::exists(root / "d2" / "sub"));
  EXPECT_TRUE(fs::is_empty(root / "empty"));
}

TEST_P(FolderRenameTest, AFolderIntoItselfIsRefusedAsSuch) {
  // The target is "d/sub/d", which lies inside the folder being moved. EINVAL is also the answer
  // for a flag the file system lacks, so the two causes have to be told apart for both targets.
  EXPECT_EQ(folder.Rename("d", sub, "d", RenameTarget::kFree), EINVAL);
  EXPECT_EQ(folder.Rename("d", sub, "d", RenameTarget::kOwnFresh), EINVAL);
  EXPECT_EQ(platform::LastFailedCall(EINVAL), "renameat2");
  EXPECT_TRUE(fs::is_directory(root / "d" / "sub"));
  // Refused as such, it says nothing of the file system.
  EXPECT_TRUE(platform::TakeFileSystemReports().empty());
}

TEST_P(FolderRenameTest, AnExchangeSwapsTwoFilesOrSaysTheFileSystemCannot) {
  const bool refused = (GetParam().refused.renameFlags & RENAME_EXCHANGE) != 0;
  // The second exchange undoes the first: "f" holds "g" after round 0 and "f" again after round 1.
  // Where the flag is refused, both rounds fail with ENOTSUP and "f" keeps its own text.
  for (int time = 0; time < 2; ++time) {
    EXPECT_EQ(folder.Exchange("f", folder, "g"), refused ? ENOTSUP : 0);
    EXPECT_EQ(Read(root / "f"), refused || time == 1 ? "f" : "g");
  }
}

// Without RENAME_NOREPLACE a free name is claimed before the entry takes it, and the caller is told
// first, while the name is still free; a refusal of the caller's refuses the rename. With the flag,
// nothing is claimed.
TEST_P(FolderRenameTest, AFreeNameIsClaimedAfterTheCallerNotedIt) {
  const bool claims = (GetParam().refused.renameFlags & RENAME_NOREPLACE) != 0;
  const struct {
    const char* from;
    const char* to;
    // What the caller's callback returns: 0 lets the rename go on, and an error has to come back
    // as the result of the rename.
    int noteError;
  } cases[] = {
      {"f", "f2", 0}, {"d", "d2", 0}, {"l", "l2", 0}, {"g", "g2", EIO}, {"empty", "e2", EIO}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from);
    int noted = 0;
    // The callback runs once where names are claimed and not at all otherwise. It looks at the
    // target itself, without following links, to see that no claim has been made yet.
    const int error = folder.Rename(c.from, folder, c.to, RenameTarget::kFree, [&] {
      ++noted;
      EXPECT_FALSE(fs::exists(fs::symlink_status(root / c.to)));
      return c.noteError;
    });
    EXPECT_EQ(noted, claims ? 1 : 0);
    // With the flag the callback is not asked, so its EIO has no effect: "g" moves to "g2" there,
    // but stays "g" where the name would be claimed.
    const bool moved = !claims || c.noteError == 0;
    EXPECT_EQ(error, moved ? 0 : c.noteError);
    EXPECT_EQ(fs::exists(fs::symlink_status(root / c.to)), moved);
    EXPECT_EQ(fs::exists(fs::symlink_status(root / c.from)), !moved);
  }
  EXPECT_EQ(Read(root / "f2"), "f");
  EXPECT_TRUE(fs::is_directory(root / "d2" / "sub"));
  EXPECT_EQ(fs::read_symlink(root / "l2"), "f");
}

// Each call the file system refuses is reported once, with what is done instead.
TEST_P(FolderRenameTest, TheReportsSayOnceWhatTheFileSystemRefuses) {
  // The second round moves the entries back, so RENAME_NOREPLACE is asked for four times and still
  // may be reported only once. In the first round the exchange comes when "f" is already named
  // "f2", and its result is not looked at.
  for (const bool back : {false, true}) {
    EXPECT_EQ(folder.Rename(back ? "f2" : "f", folder, back ? "f" : "f2", RenameTarget::kFree), 0);
    EXPECT_EQ(folder.Rename(back ? "d2" : "d", folder, back ? "d" : "d2", RenameTarget::kFree), 0);
    (void)folder.Exchange("f", folder, "g");
  }
  std::vector<std::string> expected;
  // The device is written as major:minor, taken from the same folder the report names.
  const std::string device = [&] {
    struct stat info {};
    EXPECT_EQ(::stat(root.c_str(), &info), 0);
    return std::to_string(major(info.st_dev)) + ":" + std::to_string(minor(info.st_dev));
  }();
  const std::string start =
      "The file system of '" + root.string() + "' (device " + device + ") refuses ";
  const kest::test::RefusedCalls& refused = GetParam().refused;
  // Each refused flag adds one line, so "AllFlags" expects none, "NoExchange" one and the other
  // two both. Refused hard links add no line of their own.
  if ((refused.renameFlags & RENAME_NOREPLACE) != 0) {
    expected.push_back(start +
                       "renameat2 with RENAME_NOREPLACE (Invalid argument): a new name is first "
                       "claimed by an empty file or folder, made only where the name is free, and "
                       "the entry renamed over it");
  }
  if ((refused.renameFlags & RENAME_EXCHANGE) != 0) {
    expected.push_back(start +
                       "renameat2 with RENAME_EXCHANGE (Invalid argument): a file is replaced by "
                       "a rename over it once it is found to be the one judged");
  }
  std::vector<std::string> reports = platform::TakeFileSystemReports();
  // Both lists are sorted because the order of the reports is not part of the check.
  std::ranges::sort(reports);
  std::ranges::sort(expected);
  EXPECT_EQ(reports, expected);
  EXPECT_TRUE(fs::is_directory(root / "d" / "sub"));
}

// A claim a rename left is removed; anything else under its name stays.
TEST(FolderClaimTest, OnlyAnEmptyEntryOfNoPermissionsIsRemovedAsAClaim) {
  kest::test::TempHome home;
  const fs::path root = fs::canonical(home.path());
  platform::FolderFd folder;
  ASSERT_EQ(platform::FolderFd::Open(root.string(), folder), 0);
  // The permissions are set last, since a file or folder without them could not be filled by an
  // ordinary user.
  const auto file = [&](const char* name, const char* text, fs::perms perms) {
    std::ofstream(root / name) << text;
    fs::permissions(root / name, perms);
  };
  const auto folderOf = [&](const char* name, bool filled, fs::perms perms) {
    fs::create_directory(root / name);
    if (filled) std::ofstream(root / name / "in") << "in";
    fs::permissions(root / name, perms);
  };
  file("claim", "", fs::perms::none);
  folderOf("claimed", false, fs::perms::none);
  file("readable", "", fs::perms::owner_read);
  file("written", "x", fs::perms::none);
  folderOf("filled", true, fs::perms::none);
  folderOf("open", false, fs::perms::owner_all);
  fs::create_symlink("claim", root / "link");
  // A claim has to be empty and without permissions at once: "written" fails on its one byte,
  // "readable" on its mode and "filled" on its content. "link" points to "claim" but is judged as
  // the link it is, so it stays.
  const struct {
    const char* name;
    int error;
  } cases[] = {{"claim", 0},          {"claimed", 0},   {"readable", EEXIST}, {"written", EEXIST},
               {"filled", ENOTEMPTY}, {"open", EEXIST}, {"link", EEXIST},     {"missing", ENOENT}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(folder.RemoveClaim(c.name), c.error);
    // The name is gone after a successful removal and was never there for ENOENT; after the other
    // errors the entry must still exist.
    EXPECT_EQ(fs::exists(fs::symlink_status(root / c.name)), c.error != 0 && c.error != ENOENT);
  }
  // An ordinary user could not delete "in" from a folder without permissions, so they are given
  // back before the temporary home goes.
  fs::permissions(root / "filled", fs::perms::owner_all);
}

// What a mount refuses is kept for that mount alone: a tmpfs mounted where an sshfs mount was
// (often on the same device number) uses RENAME_NOREPLACE and claims no name.
TEST(FolderRenameMountTest, ALaterMountInTheSamePlaceInheritsNoRefusal) {
  kest::test::TempHome home;
  const fs::path root = fs::canonical(home.path());
  const fs::path point = root / "point";
  // Returns how often the rename told its caller of a claim: 1 where the name is claimed first, 0
  // where the flag does the work. The folder is opened anew on each call, so the handle belongs to
  // the mount now at that point.
  const auto claimsOnce = [&](const char* name) {
    platform::FolderFd folder;
    EXPECT_EQ(platform::FolderFd::Open(point.string(), folder), 0);
    fs::create_directory(point / name);
    int noted = 0;
    // The comma counts the call and then returns 0, which lets the rename continue.
    EXPECT_EQ(folder.Rename(name, folder, std::string(name) + "2", RenameTarget::kFree,
                            [&] { return ++noted, 0; }),
              0);
    return noted;
  };
  const auto device = [&] {
    struct stat info {};
    EXPECT_EQ(::stat(point.c_str(), &info), 0);
    return info.st_dev;
  };
  dev_t fuseDevice = 0;
  {
    fs::create_directories(root / "backing");
    // The mount lives only to the end of this block, so the tmpfs below is mounted on the same
    // point after it.
    const kest::test::SshfsMount mount(root / "backing", point);
    if (!mount.Mounted()) GTEST_SKIP() << mount.Reason();
    fuseDevice = device();
    EXPECT_EQ(claimsOnce("a"), 1);
  }
  const kest::test::FolderMount tmpfs(point);
  if (!tmpfs.Mounted()) GTEST_SKIP() << "no tmpfs mount: " << std::strerror(tmpfs.Error());
  // Whether the device number is used again is up to the kernel, so it is recorded with the test
  // result and not expected.
  RecordProperty("SameDevice", device() == fuseDevice ? "yes" : "no");
  EXPECT_EQ(claimsOnce("b"), 0);
}

}  // namespace
