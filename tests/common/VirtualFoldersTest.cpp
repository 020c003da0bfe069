/*
 * Checks the mapping between the paths a client sees and local folders, including virtual folders
 * that appear under a name of their own. Folders() supplies two entries whose positions, 0 and 1,
 * are what the find functions return. VirtualToPhysicalPath and PhysicalToVirtualPath work on text
 * alone in these tests, while IsOutsideFolder is tested on real folders and links because it
 * compares resolved paths.
 */
#include "common/VirtualFolders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/CUT_StringList.h"
#include "tests/support/TempHome.h"

namespace {

namespace fs = std::filesystem;

// The tests rely on the capital in "Pub" and on the missing end slash of "/mnt/docs".
CUT_StringList Folders() {
  CUT_StringList list;
  list.AddEntry("Pub", "/srv/public/", "/home/u/");
  list.AddEntry("docs", "/mnt/docs", "/home/u/");
  return list;
}

TEST(VirtualFoldersTest, FindVirtualPathIgnoresCaseAndRefusesDotContexts) {
  const CUT_StringList list = Folders();
  EXPECT_EQ(FindVirtualPath(list, "pub", "/home/u/"), 0);
  EXPECT_EQ(FindVirtualPath(list, "DOCS", "/home/u/"), 1);
  EXPECT_EQ(FindVirtualPath(list, "other", "/home/u/"), -1);
  // A context of "." or ".." gives -1 even for a name that is in the list.
  EXPECT_EQ(FindVirtualPath(list, "pub", ".."), -1);
  EXPECT_EQ(FindVirtualPath(list, "pub", "."), -1);
}

TEST(VirtualFoldersTest, OnlyTheFirstEntriesAreLookedAt) {
  CUT_StringList list;
  // Fills the list exactly to the limit, so "late" lands on the first position that is no longer
  // searched, by name or by path.
  for (int i = 0; i < kMaxVirtualFolders; ++i) list.AddEntry("n" + std::to_string(i), "/p/", "/m/");
  list.AddEntry("late", "/late/", "/m/");
  EXPECT_EQ(FindVirtualPath(list, "n198", ""), 198);
  EXPECT_EQ(FindVirtualPath(list, "late", ""), -1);
  EXPECT_EQ(FindPermissionPath(list, "/late"), -1);
}

// An end slash makes no difference on either side, but case does, unlike in the search by name.
TEST(VirtualFoldersTest, FindPermissionPathComparesFolderForms) {
  const CUT_StringList list = Folders();
  EXPECT_EQ(FindPermissionPath(list, "/srv/public"), 0);
  EXPECT_EQ(FindPermissionPath(list, "/mnt/docs/"), 1);
  EXPECT_EQ(FindPermissionPath(list, "/MNT/DOCS/"), -1);
}

TEST(VirtualFoldersTest, ClientPathsMapToLocalFolders) {
  const CUT_StringList list = Folders();
  struct Case {
    const char* client;
    const char* local;
  };
  // A leading slash starts at the root, anything else at the current folder, unless the first part
  // names a virtual folder: "/pub/x/y" becomes "/srv/public/" plus "x/y/", and "PUB/x" is mapped
  // even without the slash. Leading spaces are dropped, backslashes become slashes, and dot parts
  // stay unresolved.
  const Case cases[] = {
      {"/", "/root/"},
      {"/a/b", "/root/a/b/"},
      {"a/b", "/cur/a/b/"},
      {"  /a", "/root/a/"},
      {"a\\b", "/cur/a/b/"},
      {"/pub", "/srv/public/"},
      {"/pub/x/y", "/srv/public/x/y/"},
      {"PUB/x", "/srv/public/x/"},
      {"/docs/x", "/mnt/docs/x/"},
      {"../x", "/cur/../x/"},
      {"./x", "/cur/./x/"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VirtualToPhysicalPath(list, "/root/", "/cur/", c.client).value_or("(none)"), c.local) << c.client;
  }
}

TEST(VirtualFoldersTest, OverlongLocalPathsAreRefused) {
  const CUT_StringList list;
  const std::string root = "/" + std::string(100, 'r') + "/";
  // The root has 102 characters; the client path grows by 51 at a time until both together exceed
  // kMaxLocalPath.
  std::string client = "/";
  while (root.size() + client.size() <= kMaxLocalPath) client += std::string(50, 'x') + "/";
  EXPECT_FALSE(VirtualToPhysicalPath(list, root, "/cur/", client).has_value());
  EXPECT_TRUE(VirtualToPhysicalPath(list, root, "/cur/", "/short").has_value());
}

TEST(VirtualFoldersTest, LocalFoldersShowAsClientPaths) {
  const CUT_StringList none;
  EXPECT_EQ(PhysicalToVirtualPath(none, "/home/u/", "/home/u/"), "/");
  EXPECT_EQ(PhysicalToVirtualPath(none, "/home/u/", "/home/u/a/b/"), "/a/b/");
  EXPECT_EQ(PhysicalToVirtualPath(none, "/home/u/", "/home/u/a/b"), "/a/b/");
  // "/home/us/" only shares letters with "/home/u/", so its last part stays whole: "/us/", not
  // "/s/".
  EXPECT_EQ(PhysicalToVirtualPath(none, "/home/u/", "/home/us/"), "/us/");
  const CUT_StringList list = Folders();
  // A virtual folder shows under its name as stored, without an end slash.
  EXPECT_EQ(PhysicalToVirtualPath(list, "/home/u/", "/srv/public/"), "/Pub");
  EXPECT_EQ(PhysicalToVirtualPath(list, "/home/u/", "/mnt/docs/"), "/docs");
}

// Names written all in capitals or all in small letters are replaced; the mixed "%Home%" stays as
// it is. The result gains an end slash.
TEST(VirtualFoldersTest, HomeAndUserVariablesExpand) {
  EXPECT_EQ(ExpandHomeUserVars("%HOME%/pub/%USER%", "/home/bob", "bob"), "/home/bob/pub/bob/");
  EXPECT_EQ(ExpandHomeUserVars("%home%/x/%user%", "/h", "u"), "/h/x/u/");
  EXPECT_EQ(ExpandHomeUserVars("/srv/%Home%", "/h", "u"), "/srv/%Home%/");
}

TEST(IsOutsideFolderTest, ComparesRealPathsByComponents) {
  kest::test::TempHome temp;
  // Resolving the temporary folder first keeps links in its own path from affecting the
  // comparison.
  const std::string base = fs::canonical(temp.path()).string() + "/";
  fs::create_directories(base + "home/sub");
  fs::create_directories(base + "home2");
  // This link lies inside the home but leads to "/", so paths through it count as outside.
  fs::create_directory_symlink("/", base + "home/root");
  const std::string home = base + "home/";
  struct Case {
    bool checkOff;
    std::string path;
    int expected;
  };
  // The expected value 1 means outside. "sub/../../home2/" resolves to the sibling "home2", which
  // begins with the text "home" but is a different component. A missing folder below the home
  // still counts as inside. With checkOff set, even "sub/" gives 1, while an empty path gives 0
  // either way.
  const Case cases[] = {
      {false, "", 0},
      {true, "", 0},
      {true, home + "sub/", 1},
      {false, home, 0},
      {false, base + "home", 0},
      {false, home + "sub/", 0},
      {false, home + "sub/../", 0},
      {false, home + "missing/deeper/", 0},
      {false, base + "home2/", 1},
      {false, home + "../", 1},
      {false, home + "sub/../../home2/", 1},
      {false, home + "root/", 1},
      {false, home + "root/tmp/", 1},
      {false, base + "HOME/", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsOutsideFolder(c.checkOff, c.path, home, "/"), c.expected) << c.path;
  }
}

}  // namespace
