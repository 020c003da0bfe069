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

// Runs `act` at each step of the first change of a name judged at a path ending with `suffix`,
// once a step, on that change's thread alone: the steps of other sessions' changes pass by. The
// hook holds what it needs, so a server thread that took it just before the object ended still
// finds it.
class ChangeSeam {
public:
  ChangeSeam(std::string suffix, std::function<void(ChangeStep)> act)
      : state_(std::make_shared<State>(std::move(suffix), std::move(act))) {
    FileArea::SetChangeSeam(
        [state = state_](ChangeStep step, const std::string& path) { state->Run(step, path); });
  }
  ~ChangeSeam() { FileArea::SetChangeSeam({}); }
  ChangeSeam(const ChangeSeam&) = delete;
  ChangeSeam& operator=(const ChangeSeam&) = delete;

  // The steps acted on.
  [[nodiscard]] std::vector<ChangeStep> Steps() {
    std::scoped_lock guard(state_->lock);
    return state_->steps;
  }

private:
  struct State {
    State(std::string suffix, std::function<void(ChangeStep)> act)
        : suffix(std::move(suffix)), act(std::move(act)) {}

    void Run(ChangeStep step, const std::string& path) {
      {
        std::scoped_lock guard(lock);
        if (!path.ends_with(suffix)) return;
        if (!owner && step == ChangeStep::kJudged) owner = std::this_thread::get_id();
        if (owner != std::this_thread::get_id() || std::ranges::count(steps, step) != 0) return;
        steps.push_back(step);
      }
      act(step);
    }

    const std::string suffix;
    const std::function<void(ChangeStep)> act;
    std::mutex lock;
    std::optional<std::thread::id> owner;  // guarded by lock
    std::vector<ChangeStep> steps;         // guarded by lock
  };

  std::shared_ptr<State> state_;
};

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
    EXPECT_EQ(seam.Steps(), (std::vector{ChangeStep::kJudged, ChangeStep::kSetAside}));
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
// back to the name, or stays under a reserved name in "box" with a line in the log saying where.
// The administrator's swap on disk is met alike.
TEST(JudgedChangeRaceTest, AnotherAccountsSwapIsNeverTheEntryChanged) {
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
    ChangeSeam seam("/box/" + c.judged, [&](ChangeStep step) {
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
      EXPECT_EQ(bob->Line(), "ok");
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
    EXPECT_EQ(seam.Steps(), (std::vector{ChangeStep::kJudged, ChangeStep::kSetAside}));
    // The entry judged lies where the swap put it.
    EXPECT_TRUE(fs::exists(fs::symlink_status(box / "away")));
    // (A refused web upload's own file may not be gone yet.)
    std::vector<fs::path> reserved = ReservedIn(box);
    std::erase_if(reserved, [](const fs::path& path) {
      return fs::is_regular_file(fs::symlink_status(path));
    });
    if (!c.retake) {
      EXPECT_TRUE(reserved.empty());
      EXPECT_TRUE(secret ? fs::exists(box / c.judged / "inner.txt")
                         : fs::is_symlink(box / c.judged));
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
  }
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
  EXPECT_EQ(seam.Steps(), (std::vector{ChangeStep::kJudged, ChangeStep::kSetAside}));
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
