#include "accounts/PathRights.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/PathConfinement.h"
#include "tests/support/TempHome.h"

namespace {

namespace fs = std::filesystem;

// A tree of folders in a fresh temporary folder:
//   home/  home/sub/  home/sub/deep/  home/alias -> home/sub  home/root -> /  home/up -> ..
//   home2/  secret/  data/  data/sub/  "a,b"/  home/file.txt
class PathRightsTest : public ::testing::Test {
protected:
  void SetUp() override {
    base_ = fs::canonical(temp_.path()).string() + "/";
    for (const char* folder : {"home/sub/deep", "home2", "secret", "data/sub", "a,b"}) {
      fs::create_directories(base_ + folder);
    }
    fs::create_directory_symlink(base_ + "home/sub", base_ + "home/alias");
    fs::create_directory_symlink("/", base_ + "home/root");
    fs::create_directory_symlink("..", base_ + "home/up");
    std::ofstream(base_ + "home/file.txt") << "x";
  }

  std::string P(std::string_view relative) const { return base_ + std::string(relative); }

  int Check(std::string_view path, int kind, const std::vector<std::string>& user,
            const std::vector<std::string>& group = {}, bool trace = false) {
    return CheckFolderRules(path, kind, P("home/"), FolderRules{user, group}, trace, reason_);
  }

  kest::test::TempHome temp_;
  std::string base_;
  std::string reason_;
};

TEST_F(PathRightsTest, EntriesOfUsersAndGroups) {
  struct Case {
    const char* name;
    std::vector<std::string> user;
    std::vector<std::string> group;
    const char* path;
    int kind;
    int expected;
  };
  const std::string data = P("data");
  const std::vector<Case> cases = {
      {"all rights", {data + ",RWAD-LCRI"}, {}, "data/", kAccessWrite, 1},
      {"group entry comes later and wins", {data + ",RWAD-LCRI"}, {data + ",R--------"}, "data/", kAccessWrite, 0},
      {"group entry grants what the user lacks", {data + ",R--------"}, {data + ",RW-------"}, "data/", kAccessWrite, 1},
      {"no inherit grants nothing below", {data + ",RWAD-LCR-"}, {}, "data/sub/", kAccessRead, 0},
      {"inherit reaches below", {data + ",RWAD-LCRI"}, {}, "data/sub/", kAccessRead, 1},
      {"last applying entry decides, not the deepest", {data + "/sub,R--------", data + ",RWAD-LCRI"}, {}, "data/sub/", kAccessWrite, 1},
      {"deeper entry after the wider one", {data + ",RWAD-LCRI", data + "/sub,R--------"}, {}, "data/sub/", kAccessWrite, 0},
      {"entry for another folder", {P("secret") + ",RWAD-LCRI"}, {}, "data/", kAccessRead, 0},
      {"each kind tests its letter: read", {data + ",R--------"}, {}, "data/", kAccessRead, 1},
      {"append", {data + ",--A------"}, {}, "data/", kAccessAppend, 1},
      {"append missing", {data + ",RW-D-LCRI"}, {}, "data/", kAccessAppend, 0},
      {"delete", {data + ",---D-----"}, {}, "data/", kAccessDelete, 1},
      {"remove folder", {data + ",-------R-"}, {}, "data/", kAccessRemoveFolder, 1},
      {"remove folder is not read", {data + ",R--------"}, {}, "data/", kAccessRemoveFolder, 0},
      {"make folder", {data + ",------C-I"}, {}, "data/new", kAccessMakeFolder, 1},
      {"make folder needs C", {data + ",RWAD-L-RI"}, {}, "data/new", kAccessMakeFolder, 0},
      {"list", {data + ",-----L---"}, {}, "data/", kAccessList, 1},
      {"list with read but no list right", {data + ",R--------"}, {}, "data/", kAccessList, 2},
      {"list with write but no list right", {data + ",-W-------"}, {}, "data/", kAccessList, 2},
      {"list with neither", {data + ",---D-----"}, {}, "data/", kAccessList, 0},
      {"inheriting entry below lets the home be listed", {P("home/sub") + ",-----L--I"}, {}, "home/", kAccessList, 1},
      {"non-inheriting entry below does not", {P("home/sub") + ",-----L---"}, {}, "home/", kAccessList, 0},
      {"lower-case letters grant nothing", {data + ",rwad-lcri"}, {}, "data/", kAccessRead, 0},
      {"path with a comma splits at the last comma", {P("a,b") + ",RWAD-LCRI"}, {}, "a,b/", kAccessWrite, 1},
      {"entry path without trailing slash", {data + "/,RWAD-LCRI"}, {}, "data", kAccessRead, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Check(P(c.path), c.kind, c.user, c.group), c.expected) << c.name << ": " << reason_;
  }
}

TEST_F(PathRightsTest, TraversalAndLinksAreJudgedWhereTheyLand) {
  const std::vector<std::string> home = {P("home") + ",RWAD-LCRI"};
  struct Case {
    const char* path;
    int kind;
    int expected;
  };
  const std::vector<Case> cases = {
      {"home/sub/", kAccessWrite, 1},
      {"home/sub/deep/../", kAccessWrite, 1},
      {"home/../", kAccessRead, 0},
      {"home/../secret/", kAccessRead, 0},
      {"home/sub/../../secret/", kAccessRead, 0},
      {"home2/", kAccessRead, 0},
      {"home/root/", kAccessRead, 0},
      {"home/root/etc/", kAccessRead, 0},
      {"home/up/", kAccessRead, 0},
      {"home/up/secret/", kAccessRead, 0},
      {"home/alias/", kAccessWrite, 1},
      {"home/newdir", kAccessMakeFolder, 1},
      {"home/sub/newdir", kAccessMakeFolder, 1},
      {"home/../../etc/x", kAccessMakeFolder, 0},
      {"home/../secret/x", kAccessMakeFolder, 0},
      {"home/root/x", kAccessMakeFolder, 0},
      {"home/up/x", kAccessMakeFolder, 0},
      {"home2/x", kAccessMakeFolder, 0},
      {"home/missing/x", kAccessMakeFolder, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Check(P(c.path), c.kind, home), c.expected) << c.path << ": " << reason_;
  }
}

TEST_F(PathRightsTest, RefusalsSayWhy) {
  const std::vector<std::string> all = {P("home") + ",RWAD-LCRI"};
  struct Case {
    std::string path;
    int kind;
    std::vector<std::string> user;
    std::string home;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {P("home/a\tb/"), kAccessRead, all, P("home/"), "Bad characters - " + P("home/a\tb/")},
      {P("home/"), kAccessRead, all, "", "No home/root dir - " + P("home/")},
      {P("home/.../"), kAccessRead, all, P("home/"), "Dir '...' rejected - " + P("home/.../")},
      {P("home/file.txt"), kAccessRead, all, P("home/"),
       "Could not access - " + P("home/file.txt") + " (Not a directory)\r\n"},
      {P("home/none/"), kAccessRead, all, P("home/"),
       "Could not access - " + P("home/none/") + " (No such file or directory)\r\n"},
      {P("home/"), kAccessRead, {P("home") + ",RWAD-LCRI", "nocomma"}, P("home/"), "Could not find perms - nocomma"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CheckFolderRules(c.path, c.kind, c.home, FolderRules{c.user, {}}, false, reason_), 0) << c.path;
    EXPECT_EQ(reason_, c.reason);
  }
}

TEST_F(PathRightsTest, TraceListsTheUsersEntries) {
  const std::vector<std::string> user = {P("data") + ",R--------", P("secret") + ",RWAD-LCRI"};
  EXPECT_EQ(Check(P("data/"), kAccessWrite, user, {}, true), 0);
  EXPECT_EQ(reason_, "Perms/failure - " + P("data/") + "\r\n" + user[0] + "\r\n" + user[1]);
  reason_.clear();
  EXPECT_EQ(Check(P("data/"), kAccessWrite, user, {}, false), 0);
  EXPECT_EQ(reason_, "");
}

TEST_F(PathRightsTest, FileRightsOfAFolderEntryDoNotReachAFileAsFolder) {
  const std::vector<std::string> all = {P("home") + ",RWAD-LCRI"};
  for (int kind : {1, 2, 3, 4, 5, 7}) EXPECT_EQ(Check(P("home/file.txt"), kind, all), 0) << kind;
}

// A folder move is judged by the rules alone, wherever they name paths inside the folder, at
// its old and its new place: nothing inside may become readable. Paths here need not exist.
TEST(FolderMoveRulesTest, AMoveMayNotMakeAnythingInsideTheFolderReadable) {
  struct Case {
    const char* name;
    std::vector<std::string> user;
    std::vector<std::string> group;
    const char* from;
    const char* to;
    bool reveals;
  };
  const std::vector<std::string> vault = {"/h/,RWAD-LCRI", "/h/box/vault/,-WA--LC-I"};
  const std::vector<std::string> pub = {"/h/,-WA--LC-I", "/h/pub/,RWAD-LCRI"};
  const std::vector<std::string> dst = {"/h/,-WA--LC-I", "/h/dst/sub/,RWAD-LCRI"};
  const std::vector<Case> cases = {
      {"a rule inside the folder", vault, {}, "/h/box/", "/h/box2/", true},
      {"a group's rule inside the folder", {}, vault, "/h/box/", "/h/box2/", true},
      {"a rule below the target", dst, {}, "/h/x/", "/h/dst/", true},
      {"the folder itself", pub, {}, "/h/d/", "/h/pub/d/", true},
      {"below a folder whose own rule is not inherited",
       {"/h/,-WA--LC-I", "/h/d/,RWAD-LC--", "/h/pub/,RWAD-LCRI"},
       {},
       "/h/d/",
       "/h/pub/d/",
       true},
      {"the same rules inside", vault, {}, "/h/box/vault/in/", "/h/box/vault/in2/", false},
      {"unreadable to unreadable", dst, {}, "/h/x/", "/h/y/", false},
      {"readable with nothing unreadable inside", vault, {}, "/h/open/", "/h/box/open/", false},
      {"less readable at the target", vault, {}, "/h/x/", "/h/box/vault/x/", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MoveLetsRead(c.from, c.to, true, FolderRules{c.user, c.group}), c.reveals);
  }
}

// A written folder is the place it leads to: the real path of its longest existing part and the
// rest as written (a dangling link leads where its text says); with a rename not made yet, the
// place it will lead to once it is made.
TEST_F(PathRightsTest, AWrittenFolderIsThePlaceItLeadsTo) {
  fs::create_directory_symlink("target", P("home/dangle"));
  fs::create_directory_symlink("loop", P("home/loop"));
  const std::string alias = P("home/alias");
  const std::string sub = P("home/sub");
  const std::string alias2 = P("home/alias2");
  const std::string sub2 = P("home/sub2");
  const struct {
    std::string written;
    std::optional<PendingRename> rename;
    std::string place;
  } cases[] = {
      {P("home/alias/"), {}, P("home/sub/")},
      {P("home/alias/new/x"), {}, P("home/sub/new/x/")},
      {P("home/alias/../"), {}, P("home/")},
      {P("home/up/secret/"), {}, P("secret/")},
      {P("home/file.txt/x/"), {}, P("home/file.txt/x/")},
      {P("home/dangle/x/"), {}, P("home/target/x/")},
      {P("home/loop/x/"), {}, P("home/loop/x/")},
      {"relative/x", {}, "/relative/x/"},
      {P("home/alias/deep/"), PendingRename{alias, {}}, P("home/alias/deep/")},
      {P("home/alias2/deep/"), PendingRename{alias, alias2}, P("home/sub/deep/")},
      {P("home/alias/deep/"), PendingRename{sub, sub2}, P("home/sub/deep/")},
      {P("home/sub2/deep/"), PendingRename{sub, sub2}, P("home/sub2/deep/")},
      {P("home/sub/deep/"), PendingRename{sub, sub2}, P("home/sub/deep/")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ComparableFolderPath(c.written, c.rename ? &*c.rename : nullptr), c.place)
        << c.written;
  }
}

// A user's rules stay placed between checks until a place may have moved: a rename or removal
// through the server (NotePlacesMoved), other rules or another home, or the placement's age.
TEST_F(PathRightsTest, RulesStayPlacedUntilAPlaceMayHaveMoved) {
  // "home/sub" may not be read while "home/ln" leads to it.
  fs::create_directory_symlink(P("home/sub"), P("home/ln"));
  const std::vector<std::string> rules = {P("home/") + ",RWAD-LCRI", P("home/ln/") + ",-WA--LC-I"};
  RulePlacements placements;
  const auto reads = [&](const std::vector<std::string>& user, const std::string& home) {
    return CheckFolderRules(P("home/sub/"), kAccessRead, home, FolderRules{user, {}}, false,
                            reason_, &placements);
  };
  EXPECT_EQ(reads(rules, P("home/")), kRightRefused);
  fs::rename(P("home/ln"), P("home/ln2"));
  EXPECT_EQ(reads(rules, P("home/")), kRightRefused);  // moved on disk alone: kept
  NotePlacesMoved(P("home/ln"), P("home/ln2"));
  EXPECT_EQ(reads(rules, P("home/")), kRightAllowed);

  fs::rename(P("home/ln2"), P("home/ln"));
  const std::vector<std::string> other = {rules[0], rules[1], P("home2/") + ",RWAD-LCRI"};
  EXPECT_EQ(reads(other, P("home/")), kRightRefused);  // other rules: placed anew
  fs::rename(P("home/ln"), P("home/ln2"));
  EXPECT_EQ(reads(other, P("home2/")), kRightAllowed);  // another home: placed anew
  fs::rename(P("home/ln2"), P("home/ln"));
  EXPECT_EQ(reads(other, P("home2/")), kRightAllowed);
  EXPECT_TRUE(placements.Fresh());
  std::this_thread::sleep_for(kPlacementLife);
  EXPECT_FALSE(placements.Fresh());
  EXPECT_EQ(reads(other, P("home2/")), kRightRefused);
  EXPECT_TRUE(placements.Fresh());
}

// Placed rules whose placing a noted move may change: "home/ln" leads a rule to "home/sub", a rule
// lies below the missing "home/new", and the home is written through the link "homeln".
class PlacedAgainTest : public PathRightsTest {
protected:
  void SetUp() override {
    PathRightsTest::SetUp();
    fs::create_directory_symlink(P("home/sub"), P("home/ln"));
    fs::create_directory_symlink(P("home"), P("homeln"));
    rules_ = {P("home/,RWAD-LCRI"), P("home/ln/,-WA--LC-I"), P("home/new/deep/,-WA--LC-I")};
  }

  // True when the rules, placed before `note` runs, are placed again by the check after it:
  // meanwhile "home/ln" is moved away on disk without a note, which lets "home/sub" be read once
  // they are placed again.
  bool PlacedAgainAfter(const std::function<void()>& note) {
    RulePlacements placements;
    const auto reads = [&] {
      return CheckFolderRules(P("home/sub/"), kAccessRead, P("homeln/"), FolderRules{rules_, {}},
                              false, reason_, &placements) == kRightAllowed;
    };
    EXPECT_FALSE(reads());
    fs::rename(P("home/ln"), P("home/ln-off"));
    note();
    const bool again = reads();
    fs::rename(P("home/ln-off"), P("home/ln"));
    return again;
  }

  std::vector<std::string> rules_;
};

// A move places the rules again when it touches where their placing looked: a place a walk went
// through (a rule's folder, a folder above it, a link on the way, the home's link), one where it
// found nothing, or a place below that; a move elsewhere keeps them.
TEST_F(PlacedAgainTest, AMovePlacesAgainOnlyTheRulesItsPlacesTouch) {
  const struct {
    const char* name;
    std::string from;
    std::string to;
    bool again;
  } cases[] = {
      {"the rule's folder moved", P("home/sub"), P("home/sub2"), true},
      {"the rule's folder removed", P("home/sub"), "", true},
      {"a folder above the rules", P("home"), P("home3"), true},
      {"a link on the way removed", P("home/ln"), "", true},
      {"a link on the way renamed", P("home/ln"), P("home/ln3"), true},
      {"the home's link", P("homeln"), P("homeln2"), true},
      {"to where a walk found nothing", P("data/sub"), P("home/new"), true},
      {"below where a walk found nothing", P("data/sub"), P("home/new/deep"), true},
      {"given in folder form", P("data/sub/"), P("home/new/"), true},
      {"not given as absolute paths", "home/sub", "home/sub2", true},
      {"not given", "", "", true},
      {"inside a rule's folder", P("home/sub/deep"), P("home/sub/deep2"), false},
      {"beside a rule's folder, its name a part of that one", P("home/su"), P("home/sub-x"), false},
      {"elsewhere", P("data/sub"), P("home2/sub"), false},
      {"removed elsewhere", P("secret"), "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PlacedAgainAfter([&] { NotePlacesMoved(c.from, c.to); }), c.again) << c.name;
  }
}

// Rules placed before more moves than are kept are placed again, whatever the moves touched.
TEST_F(PlacedAgainTest, RulesBehindTheKeptMovesArePlacedAgain) {
  const struct {
    uint64_t moves;
    bool again;
  } cases[] = {{kMovesKept, false}, {kMovesKept + 1, true}};
  for (const auto& c : cases) {
    const bool again = PlacedAgainAfter([&] {
      for (uint64_t i = 0; i < c.moves; ++i) NotePlacesMoved(P("data/sub"), P("home2/sub"));
    });
    EXPECT_EQ(again, c.again) << c.moves;
  }
}

// A store's rules are read once per source: a check from the same source (not of generation 0)
// gets the rules read before, any other source reads them again, and what could not be read is
// not kept.
TEST(RulePlacementsTest, RulesAreReadOncePerSource) {
  RulePlacements placements;
  int reads = 0;
  const auto read = [&reads] {
    ++reads;
    auto rules = std::make_shared<ReadRules>();
    rules->group = {std::to_string(reads)};
    return std::shared_ptr<const ReadRules>(rules);
  };
  const struct {
    const char* what;
    RulesSource source;
    int reads;  // reads made once the source's rules are had
  } cases[] = {
      {"first read", {7, 0, 40}, 1},         {"the same source", {7, 0, 40}, 1},
      {"another generation", {8, 0, 40}, 2}, {"another group", {8, 0, 41}, 3},
      {"another rules user", {8, 9, 41}, 4}, {"back to an earlier source", {7, 0, 40}, 5},
      {"no generation", {0, 0, 40}, 6},      {"no generation again", {0, 0, 40}, 7},
  };
  for (const auto& c : cases) {
    const std::shared_ptr<const ReadRules> rules = placements.Read(c.source, read);
    ASSERT_NE(rules, nullptr) << c.what;
    EXPECT_EQ(reads, c.reads) << c.what;
    EXPECT_EQ(rules->group, std::vector<std::string>{std::to_string(c.reads)}) << c.what;
  }
  EXPECT_EQ(placements.Read({9, 0, 40}, [] { return std::shared_ptr<const ReadRules>(); }),
            nullptr);
  EXPECT_EQ(placements.Read({9, 0, 40}, read)->group, std::vector<std::string>{"8"});
}

// A link is renamed or removed only when that lets nothing become readable: rules reached
// through it, or that would lead through it, are judged where they lead before and after; so is
// a folder moved where a dangling link leads.
TEST_F(PathRightsTest, ALinkMovesOrGoesOnlyWhenNothingBecomesReadable) {
  fs::create_directory_symlink("target", P("home/dangle"));
  const std::vector<std::string> throughAlias = {P("home/,RWAD-LCRI"),
                                                 P("home/alias/deep/,-WA--LC-I")};
  const std::vector<std::string> pub = {P("home/,-WA--LC-I"), P("home/pub/,RWAD-LCRI")};
  const std::vector<std::string> dangling = {P("home/,-WA--LC-I"), P("home/dangle/x/,RWAD-LCRI")};
  const struct {
    const char* name;
    std::vector<std::string> rules;
    std::string from;
    std::string to;
    bool folder;
    bool reveals;
  } cases[] = {
      {"a rule's link removed", throughAlias, P("home/alias"), "", false, true},
      {"a rule's link renamed", throughAlias, P("home/alias"), P("home/alias2"), false, true},
      {"a link no rule leads through", throughAlias, P("home/root"), "", false, false},
      {"a link moved where a rule leads", pub, P("home/alias"), P("home/pub"), false, true},
      {"a link moved elsewhere", pub, P("home/alias"), P("home/other"), false, false},
      {"a folder moved where a dangling link leads", dangling, P("home/sub"), P("home/target"),
       true, true},
      {"a folder moved elsewhere", dangling, P("home/sub"), P("home/elsewhere"), true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MoveLetsRead(c.from, c.to, c.folder, FolderRules{c.rules, {}}), c.reveals) << c.name;
  }
}

TEST(PathConfinementTest, WithinFolderComparesWholeComponents) {
  EXPECT_TRUE(IsWithinFolder("/srv/a/", "/srv/a/"));
  EXPECT_TRUE(IsWithinFolder("/srv/a/b/", "/srv/a/"));
  EXPECT_FALSE(IsWithinFolder("/srv/ab/", "/srv/a/"));
  EXPECT_FALSE(IsWithinFolder("/srv/", "/srv/a/"));
  EXPECT_FALSE(IsWithinFolder("/SRV/A/", "/srv/a/"));
  EXPECT_TRUE(IsWithinFolder("/anything/", "/"));
}

TEST(PathConfinementTest, LexicalFormResolvesDotsWithoutClimbingAboveTheTop) {
  EXPECT_EQ(LexicalFolderPath("/a/./b//c/../d"), "/a/b/d/");
  EXPECT_EQ(LexicalFolderPath("/../../etc"), "/etc/");
  EXPECT_EQ(LexicalFolderPath("/"), "/");
  EXPECT_EQ(LexicalFolderPath(""), "/");
}

}  // namespace
