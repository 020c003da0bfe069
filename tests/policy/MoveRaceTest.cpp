// A move is made on the entry it was judged on. A user whose home it may write but not read moves a
// link that no rule leads through from the home's "box" into "pub", which it may read; between the
// move's judgement and its rename (a hook in the test) the link is moved away and an unreadable
// folder takes its name: by two other sessions of the user, which wait for the move, or by another
// account, whose swap the move finds and undoes. Either way the folder never lands in "pub".
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "PolicySite.h"
#include "session/FileArea.h"

namespace kest::test::ftp {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

TEST(MoveRaceTest, TheEntryMovedIsTheEntryJudged) {
  const struct {
    std::string name;
    std::string protocol;  // of the session that moves the link
    bool userSessions;     // the swap is made by sessions of the user, else by another account
  } cases[] = {
      {"sessions of the user, the move over SFTP", "sftp", true},
      {"sessions of the user, the move over FTP", "ftp", true},
      {"another account", "sftp", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PolicySite site;
    const fs::path home = site.Home();
    site.Start({home.string() + "/,-WA--LC-I", (home / "pub").string() + "/,RWAD-LCRI"},
               [](CSUser&) {});
    fs::create_directories(home / "box");
    fs::create_directories(home / "pub");
    fs::create_directories(home / "secretdir");
    std::ofstream(home / "secretdir" / "inner.txt") << "secret";
    fs::create_symlink("nowhere", home / "box" / "lnk");

    // The user's other sessions: one moves the link away, the other moves the folder to its name.
    std::unique_ptr<ClientSession> away;
    std::unique_ptr<ClientSession> into;
    if (c.userSessions) {
      away = std::make_unique<ClientSession>(
          site, "sftp", std::vector<std::string>{"await", "rename:/box/lnk:/box/away"});
      // FTP's RNFR needs the read right on the working folder.
      into = std::make_unique<ClientSession>(
          site, "ftp", std::vector<std::string>{"cd:/pub", "await", "rename:/secretdir:/box/lnk"});
      ASSERT_EQ(away->Line(), "waiting");
      ASSERT_EQ(into->Line(), "ok");
      ASSERT_EQ(into->Line(), "waiting");
    }
    std::string awayEnd;
    std::string intoEnd;
    std::atomic<int> seams{0};
    session::FileArea::SetMoveSeam([&](const std::string& from, const std::string&) {
      if (!from.ends_with("/box/lnk") || seams++ != 0) return;
      if (!c.userSessions) {
        fs::rename(home / "box" / "lnk", home / "box" / "away");
        fs::rename(home / "secretdir", home / "box" / "lnk");
        return;
      }
      // Each waits for the user's change under way; where it did not, it is done in far less.
      away->Go();
      awayEnd = away->Line(seconds(3));
      into->Go();
      intoEnd = into->Line(seconds(3));
    });
    const ClientRun run = {c.protocol,
                           {{"cd:/pub", true},
                            {"rename:/box/lnk:/pub/lnk", c.userSessions},
                            {"read:/pub/lnk/inner.txt", false}},
                           {},
                           {"secretdir", "pub/lnk/inner.txt"}};
    ExpectRun(site, home, run);
    session::FileArea::SetMoveSeam({});
    EXPECT_EQ(seams.load(), 1);
    if (c.userSessions) {
      // The link itself went to "pub"; the folder went into "box", under the link's old name, or
      // where the first session moved what it then found there.
      if (awayEnd.empty()) awayEnd = away->Line();
      if (intoEnd.empty()) intoEnd = into->Line();
      EXPECT_EQ(intoEnd, "ok");
      EXPECT_EQ(away->Exit(), 0);
      EXPECT_EQ(into->Exit(), 0);
      EXPECT_TRUE(fs::is_symlink(home / "pub" / "lnk"));
      EXPECT_TRUE(fs::exists(home / "box" / (awayEnd == "ok" ? "away" : "lnk") / "inner.txt"))
          << awayEnd;
    } else {
      // The swap stands as the other account made it.
      EXPECT_TRUE(fs::is_symlink(home / "box" / "away"));
      EXPECT_TRUE(fs::exists(home / "box" / "lnk" / "inner.txt"));
      EXPECT_FALSE(fs::exists(fs::symlink_status(home / "pub" / "lnk")));
    }
  }
}

}  // namespace
}  // namespace kest::test::ftp
