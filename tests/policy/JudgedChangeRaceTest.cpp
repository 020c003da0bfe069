// A change of a name (a move, a removal, a web upload's replacement) is made on the entry it was
// judged on. Hooks in the test put competing changes between its steps: between its judgement and
// its first step, and while the entry under the judged name lies set aside under a reserved name.
// Other sessions of the user wait for the change; another account's swap is found and goes back,
// or, where that account took the name again meanwhile, stays under its reserved name, out of
// every client's reach, with a line in the log. Either way nothing but the entry judged changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "PolicySite.h"
#include "session/FileArea.h"
#include "session/ReservedNames.h"
#include "session/ReservedNotes.h"

namespace kest::test::ftp {
namespace {

namespace fs = std::filesystem;
using session::FileArea;
using ChangeStep = FileArea::ChangeStep;
using std::chrono::seconds;

// The entries of a reserved name in `folder`.
std::vector<fs::path> ReservedIn(const fs::path& folder) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (session::IsReservedName(entry.path().filename().string())) found.push_back(entry.path());
  }
  return found;
}

// Starts `site` for alice, who may write, delete and list in her home but read only in "pub", and
// with `bobRule` ("folder/,letters") for the user bob, whose home is hers, when one is given. The
// administrator laid in "box" two links no rule leads through, "lnk" (to nowhere) and "lnk2" (to
// the folder "secret"), the folder "secret" with "inner.txt" that alice may not read, and the file
// "f".
void StartAlice(PolicySite& site, const std::string& bobRule = {}) {
  const fs::path home = site.Home();
  if (!bobRule.empty())
    (void)site.Site().AddUser("bob", PolicySite::kPassword, home.string() + "/", true, {bobRule});
  site.Start({home.string() + "/,-WAD-LC-I", (home / "pub").string() + "/,RWAD-LCRI"},
             [](CSUser&) {});
  fs::create_directories(home / "box" / "secret");
  fs::create_directories(home / "pub");
  std::ofstream(home / "box" / "secret" / "inner.txt") << "secret";
  std::ofstream(home / "box" / "f") << "old";
  fs::create_symlink("nowhere", home / "box" / "lnk");
  fs::create_directory_symlink("secret", home / "box" / "lnk2");
}

// Other sessions of the user wait for the move under way: the first moves the link away, the
// second moves the unreadable folder to its name, and the link itself arrives in "pub".
TEST(JudgedChangeRaceTest, TheUsersOtherSessionsWaitForTheChange) {
  for (const std::string protocol : {"sftp", "ftp"}) {
    SCOPED_TRACE(protocol);
    PolicySite site;
    const fs::path home = site.Home();
    StartAlice(site);
    ClientSession away(site, "sftp", {"await", "rename:/box/lnk:/box/away"});
    // FTP's RNFR needs the read right on the working folder.
    ClientSession into(site, "ftp", {"cd:/pub", "await", "rename:/box/secret:/box/lnk"});
    ASSERT_EQ(away.Line(), "waiting");
    ASSERT_EQ(into.Line(), "ok");
    ASSERT_EQ(into.Line(), "waiting");
    std::string awayEnd;
    std::string intoEnd;
    ChangeSeam seam("/box/lnk", [&](ChangeStep step) {
      if (step != ChangeStep::kJudged) return;
      // Each waits for the user's change under way; where it did not, it is done in far less.
      away.Go();
      awayEnd = away.Line(seconds(3));
      into.Go();
      intoEnd = into.Line(seconds(3));
    });
    ExpectRun(site, home,
              {protocol,
               {{"cd:/pub", true},
                {"rename:/box/lnk:/pub/lnk", true},
                {"read:/pub/lnk/inner.txt", false}},
               {},
               {"pub/lnk/inner.txt"}});
    EXPECT_EQ(seam.Steps(),
              (std::vector{ChangeStep::kReached, ChangeStep::kJudged, ChangeStep::kSetAside}));
    // The folder went into "box", under the link's old name, or where the first session moved
    // what it then found there.
    if (awayEnd.empty()) awayEnd = away.Line();
    if (intoEnd.empty()) intoEnd = into.Line();
    EXPECT_EQ(intoEnd, "ok");
    EXPECT_EQ(away.Exit(), 0);
    EXPECT_EQ(into.Exit(), 0);
    EXPECT_TRUE(fs::is_symlink(home / "pub" / "lnk"));
    EXPECT_TRUE(fs::exists(home / "box" / (awayEnd == "ok" ? "away" : "lnk") / "inner.txt"))
        << awayEnd;
  }
}

// Another account, bob, may move things in "box" and make folders there, and reads nothing.
// Between alice's judgement and her change it moves the entry judged away and another entry of
// its own choosing to that name; with `retake`, once that entry is set aside, it takes the name
// again with a new folder. Alice's change is refused and nothing of bob's entry changes: it goes
// back to the name, or stays under a reserved name in "box" with a line in the log saying where
// and its note, which puts it back at the next start that finds the name free. The
// administrator's swap on disk is met alike. A web upload's replacement never leaves the name
// empty: the retake finds it taken.
// Each of the name changes below runs on each kind of file system: where renameat2 lacks its
// flags, another way keeps what they keep.
class JudgedChangeRaceFsTest : public OnEachFileSystem {};
INSTANTIATE_TEST_SUITE_P(FileSystems, JudgedChangeRaceFsTest, ::testing::ValuesIn(kFileSystems),
                         FileSystemName);

TEST_P(JudgedChangeRaceFsTest, AnotherAccountsSwapIsNeverTheEntryChanged) {
  const struct {
    std::string name;
    std::string protocol;  // alice's
    std::string change;    // alice's
    std::string judged;    // the name in "box" alice's change judges
    std::string swapped;   // the entry in "box" swapped in
    bool onDisk;           // the administrator swaps, not bob
    bool retake;
  } cases[] = {
      {"a move over SFTP, the swap retaken", "sftp", "rename:/box/lnk:/pub/lnk", "lnk", "secret",
       false, true},
      {"a move over FTP, the swap retaken", "ftp", "rename:/box/lnk:/pub/lnk", "lnk", "secret",
       false, true},
      {"a move, the swap on disk retaken", "sftp", "rename:/box/lnk:/pub/lnk", "lnk", "secret",
       true, true},
      {"a move, the swap on disk", "sftp", "rename:/box/lnk:/pub/lnk", "lnk", "secret", true,
       false},
      {"a link's removal, the swap retaken", "sftp", "delete:/box/lnk", "lnk", "lnk2", false, true},
      {"a link's removal, the swap", "ftp", "delete:/box/lnk", "lnk", "lnk2", false, false},
      {"a web upload's replacement, the swap retaken", "web", "write:/box/f", "f", "lnk2", false,
       true},
      {"a web upload's replacement, the swap", "web", "write:/box/f", "f", "lnk2", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PolicySite site;
    const fs::path home = site.Home();
    const fs::path box = home / "box";
    StartAlice(site, box.string() + "/,-WA--LC-I");
    const bool secret = c.swapped == "secret";
    std::unique_ptr<ClientSession> bob;
    if (!c.onDisk) {
      bob = std::make_unique<ClientSession>(
          site, "sftp",
          std::vector<std::string>{"await", "rename:/box/" + c.judged + ":/box/away",
                                   "rename:/box/" + c.swapped + ":/box/" + c.judged, "await",
                                   "mkdir:/box/" + c.judged},
          "bob");
      ASSERT_EQ(bob->Line(), "waiting");
    }
    const bool web = c.protocol == "web";
    const bool kept = c.retake && !web;
    ChangeSeam seam("/box/" + c.judged, [&](ChangeStep step) {
      // (A web upload's file is made, and opened, for the target's path before its end.)
      if (step != ChangeStep::kJudged && step != ChangeStep::kSetAside) return;
      if (c.onDisk) {
        if (step == ChangeStep::kJudged) {
          fs::rename(box / c.judged, box / "away");
          fs::rename(box / c.swapped, box / c.judged);
        } else if (c.retake) {
          fs::create_directory(box / c.judged);
        }
        return;
      }
      if (step == ChangeStep::kSetAside && !c.retake) return;
      bob->Go();
      EXPECT_EQ(bob->Line().substr(0, 2), step == ChangeStep::kSetAside && web ? "no" : "ok");
      if (step == ChangeStep::kJudged) {
        EXPECT_EQ(bob->Line(), "ok");
        EXPECT_EQ(bob->Line(), "waiting");
      }
    });
    std::vector<Step> steps = {{c.change, false}};
    if (c.protocol != "web") steps.insert(steps.begin(), {"cd:/pub", true});
    if (secret) steps.emplace_back("read:/pub/lnk/inner.txt", false);
    ExpectRun(site, home, {c.protocol, steps, {}, {"pub/lnk"}});
    if (bob) {
      if (!c.retake) bob->Go();
      EXPECT_EQ(bob->Exit(), 0);
    }
    std::vector expected = {ChangeStep::kReached, ChangeStep::kJudged, ChangeStep::kSetAside};
    if (web) expected.insert(expected.begin() + 1, ChangeStep::kOpened);
    EXPECT_EQ(seam.Steps(), expected);
    // The entry judged lies where the swap put it.
    EXPECT_TRUE(fs::exists(fs::symlink_status(box / "away")));
    // (A refused web upload's own file may not be gone yet.)
    std::vector<fs::path> reserved = ReservedIn(box);
    std::erase_if(reserved, [](const fs::path& path) {
      return fs::is_regular_file(fs::symlink_status(path));
    });
    const auto swappedBack = [&] {
      return secret ? fs::exists(box / c.judged / "inner.txt") : fs::is_symlink(box / c.judged);
    };
    if (!kept) {
      EXPECT_TRUE(reserved.empty());
      EXPECT_TRUE(swappedBack());
      continue;
    }
    // The name is the retake's, and the swapped entry is kept whole under a reserved name.
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(box / c.judged)));
    EXPECT_TRUE(fs::is_empty(box / c.judged));
    EXPECT_EQ(reserved.size(), 1u);
    if (reserved.size() != 1) continue;
    EXPECT_TRUE(secret ? fs::exists(reserved[0] / "inner.txt") : fs::is_symlink(reserved[0]));
    EXPECT_TRUE(site.WaitForLog("Kept '" + (fs::canonical(box) / reserved[0].filename()).string() +
                                "' out of reach: its name '" + c.judged + "' was taken meanwhile"));
    // Its note stays: a start that finds the name free puts it back.
    fs::remove(box / c.judged);
    EXPECT_EQ(session::SettleReservedNotes().putBack, 1u);
    EXPECT_TRUE(swappedBack());
    EXPECT_TRUE(ReservedIn(box).empty());
  }
}

// A web upload's replacement never leaves the target's name empty: the upload's file and the file
// it replaces change places in one step, or, without the exchange, the upload's file is renamed
// over the file once it is found to be the one judged. Between each two steps of alice's upload,
// another account (bob, who may only make entries in "box") or another session of alice's makes a
// folder of the name: it finds the name taken, and the upload takes the file's place (alice's other
// session waits while the replacement holds her changes). Where the target was missing, the
// folder made first takes the name, and the upload is refused; nothing lies hidden either way.
TEST_P(JudgedChangeRaceFsTest, AWebReplacementNeverLeavesTheNameEmpty) {
  const struct {
    std::string name;
    std::string maker;
    ChangeStep step;
    bool missing;  // no file lies under the name
  } cases[] = {
      {"bob, before the replacement", "bob", ChangeStep::kReached, false},
      {"bob, once judged", "bob", ChangeStep::kJudged, false},
      {"bob, once exchanged", "bob", ChangeStep::kSetAside, false},
      {"alice, before the replacement", PolicySite::kUser, ChangeStep::kReached, false},
      {"alice, once judged", PolicySite::kUser, ChangeStep::kJudged, false},
      {"alice, once exchanged", PolicySite::kUser, ChangeStep::kSetAside, false},
      {"bob, no file", "bob", ChangeStep::kReached, true},
      {"alice, no file", PolicySite::kUser, ChangeStep::kReached, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PolicySite site;
    const fs::path home = site.Home();
    const fs::path box = home / "box";
    StartAlice(site, box.string() + "/,-WA--LC-I");
    if (c.missing) fs::remove(box / "f");
    ClientSession maker(site, "sftp", {"await", "mkdir:/box/f"}, c.maker);
    ASSERT_EQ(maker.Line(), "waiting");
    // Alice's other session waits for the hold her replacement holds.
    const bool waits = c.maker == PolicySite::kUser && c.step != ChangeStep::kReached;
    std::string made;
    // The upload's first action is its file's making, the second its end.
    ChangeSeam seam(
        "/box/f",
        [&](ChangeStep step) {
          if (step != c.step) return;
          maker.Go();
          made = maker.Line(waits ? std::chrono::seconds(2) : std::chrono::seconds(60));
        },
        1);
    ExpectRun(site, home, {"web", {{"write:/box/f", !c.missing}}, {}, {}});
    if (made.empty()) made = maker.Line();
    EXPECT_EQ(maker.Exit(), 0);
    EXPECT_EQ(made.substr(0, 2), c.missing ? "ok" : "no") << made;
    if (c.missing) {
      EXPECT_TRUE(fs::is_directory(fs::symlink_status(box / "f")));
    } else {
      const bool file = fs::is_regular_file(fs::symlink_status(box / "f"));
      EXPECT_EQ(file ? Contents(box / "f") : "no file", "new");
    }
    // Nothing lies hidden: a refused upload's own file goes once its session ends.
    for (int i = 0; i < 100 && !ReservedIn(box).empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(ReservedIn(box).empty());
  }
}

// A folder that holds nothing but entries out of every client's reach (an unfinished change's)
// looks empty, but is not removed: the log says which entry keeps it. A folder that holds more says
// nothing of them.
TEST(JudgedChangeRaceTest, AFolderKeptByEntriesOutOfReachSaysWhichKeepsIt) {
  PolicySite site;
  const fs::path home = site.Home();
  StartAlice(site);
  const std::string aside = session::NewReservedName();
  for (const char* folder : {"pub/e", "pub/full"}) {
    fs::create_directories(home / folder);
    std::ofstream(home / folder / aside) << "aside";
  }
  std::ofstream(home / "pub" / "full" / "seen.txt") << "seen";
  for (const std::string protocol : {"ftp", "sftp"}) {
    SCOPED_TRACE(protocol);
    ExpectRun(site, home,
              {protocol,
               {{"cd:/pub", true}, {"rmdir:/pub/e", false}, {"rmdir:/pub/full", false}},
               {"pub/e/" + aside, "pub/full/" + aside},
               {}});
  }
  const std::string folder = (fs::canonical(home) / "pub" / "e").string() + "/";
  EXPECT_TRUE(site.WaitForLog("Folder '" + folder + "' not removed: it holds '" + folder + aside +
                              "', which no client reaches"));
  EXPECT_FALSE(site.WaitForLog("pub/full/' not removed", std::chrono::milliseconds(200)));
}

// While alice's move of the folder "secret" lies set aside, another account that may do anything
// in the home reaches it under its reserved name by no route: it neither lists it nor reads,
// writes, copies, moves or removes it or anything inside it (an FTP listing of a folder it cannot
// reach is empty, not refused: not asked). The move then ends as judged.
TEST(JudgedChangeRaceTest, AnEntrySetAsideIsReachedByNoRoute) {
  PolicySite site;
  const fs::path home = site.Home();
  const fs::path box = home / "box";
  StartAlice(site, home.string() + "/,RWAD-LCRI");
  ChangeSeam seam("/box/secret", [&](ChangeStep step) {
    if (step != ChangeStep::kSetAside) return;
    const std::vector<fs::path> reserved = ReservedIn(box);
    ASSERT_EQ(reserved.size(), 1u);
    const std::string aside = "/box/" + reserved[0].filename().string();
    const std::string inner = aside + "/inner.txt";
    const struct {
      std::string protocol;
      std::vector<std::string> operations;
    } routes[] = {
        {"ftp",
         {"cd:/box", "holds:" + reserved[0].filename().string(), "read:" + inner,
          "write:" + aside + "/new.txt", "delete:" + inner, "cd:" + aside,
          "rename:" + aside + ":/box/stolen", "rename:" + inner + ":/box/stolen.txt",
          "rmdir:" + aside}},
        {"sftp",
         {"cd:/box", "holds:" + reserved[0].filename().string(), "read:" + inner,
          "write:" + aside + "/new.txt", "delete:" + inner, "list:" + aside, "cd:" + aside,
          "rename:" + aside + ":/box/stolen", "rmdir:" + aside, "copy:" + inner + ":/box/c.txt",
          "mkdir:" + aside + "/sub"}},
        {"openssh", {"read:" + inner, "write:" + aside + "/new.txt", "list:" + aside}},
        {"scp", {"read:" + inner, "write:" + aside + "/new.txt"}},
        {"cp", {"copy:" + inner + ":/box/c.txt", "copy:/box/f:" + aside + "/f"}},
        {"web",
         {"read:" + inner, "write:" + aside + "/new.txt", "post:" + aside + "/new.txt",
          "delete:" + inner, "list:" + aside}},
    };
    for (const auto& route : routes) {
      SCOPED_TRACE(route.protocol);
      std::vector<std::string> steps = {"await"};
      steps.insert(steps.end(), route.operations.begin(), route.operations.end());
      ClientSession bob(site, route.protocol, steps, "bob");
      ASSERT_EQ(bob.Line(), "waiting");
      bob.Go();
      for (const std::string& operation : route.operations) {
        const std::string line = bob.Line();
        // Only stepping into "box" works.
        EXPECT_EQ(line.substr(0, 2), operation == "cd:/box" ? "ok" : "no") << operation;
      }
      EXPECT_EQ(bob.Exit(), 0);
    }
  });
  ExpectRun(site, home, {"sftp", {{"rename:/box/secret:/box/moved", true}}, {}, {"box/secret"}});
  EXPECT_EQ(seam.Steps(),
            (std::vector{ChangeStep::kReached, ChangeStep::kJudged, ChangeStep::kSetAside}));
  EXPECT_TRUE(ReservedIn(box).empty());
  std::vector<std::string> inside;
  for (const auto& entry : fs::directory_iterator(box / "moved"))
    inside.push_back(entry.path().filename().string());
  EXPECT_EQ(inside, std::vector<std::string>{"inner.txt"});
  EXPECT_TRUE(ReservedIn(box).empty());
  for (const char* name : {"stolen", "stolen.txt", "c.txt"}) EXPECT_FALSE(fs::exists(box / name));
}

}  // namespace
}  // namespace kest::test::ftp
