// Every action on an entry is made in the folder where it was judged. A client's path is resolved
// to a folder, held open, and a name, and the right is judged at the path the folder had then; a
// hook in the test runs between that and the action, where another session of the user, or
// another account, moves the folder judged away and makes a new one at its path. The action is
// then refused, and changes nothing in either folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "PolicySite.h"
#include "session/ReservedNames.h"
#include "tests/support/CallSeam.h"

namespace kest::test::ftp {
namespace {

namespace fs = std::filesystem;
using ChangeStep = ChangeSeam::ChangeStep;

// Starts `site` for alice, who may list her home, do anything in "pub" and, in the drop box
// "drop", write, append, list and make folders (no read, no removal), and nothing in "nop"; bob,
// whose home is hers, may do anything. Alice may run "cp".
void StartDropBox(PolicySite& site) {
  const fs::path home = site.Home();
  (void)site.Site().AddUser("bob", PolicySite::kPassword, home.string() + "/", true,
                            {home.string() + "/,RWAD-LCRI"});
  site.Start({home.string() + "/,-----L---", (home / "pub").string() + "/,RWAD-LCRI",
              (home / "drop").string() + "/,-WA--LC-I"},
             [](CSUser& user) { user.copyAllowed = 1; });  // the "cp" command
}

// Lays alice's folder "pub/x" with her file "F" and the empty folder "E", her file "pub/a", and
// another user's upload in the drop box, "drop/secret.txt".
void Lay(const fs::path& home) {
  for (const char* folder : {"pub", "drop", "nop"}) fs::remove_all(home / folder);
  fs::create_directories(home / "pub" / "x" / "E");
  fs::create_directories(home / "drop");
  fs::create_directories(home / "nop");
  std::ofstream(home / "pub" / "x" / "F") << "alice's";
  std::ofstream(home / "pub" / "a") << "a";
  std::ofstream(home / "drop" / "secret.txt") << "secret";
}

// The type, permission bits, size and last-write time of an entry; "missing" when there is none.
std::string Facts(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return "missing";
  return std::to_string(info.st_mode) + " " + std::to_string(info.st_size) + " " +
         std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec);
}

bool IsEmptyFolder(const fs::path& path) {
  return fs::is_directory(fs::symlink_status(path)) && Names(path).empty();
}

// An action of alice's on "pub/x" and the path its hook waits for.
struct Route {
  std::string protocol;
  std::string operation;
  std::string hooked = "/pub/x/F";
};

// Runs each route once with the folder moved by `mover` ("alice": another session of hers, else
// another account): "pub/x" goes into the drop box, the upload "drop/secret.txt" takes the name
// "F" there (alice's own "F" becoming "F2"), and a new "pub/x" is made with an empty "E".
void ExpectEachRefused(const std::vector<Route>& routes, const std::string& mover) {
  PolicySite site;
  const fs::path home = site.Home();
  StartDropBox(site);
  const fs::path moved = home / "drop" / "x";
  for (const Route& route : routes) {
    SCOPED_TRACE(route.protocol + " " + route.operation + ", moved by " + mover);
    Lay(home);
    ClientSession moves(site, "sftp",
                        {"await", "rename:/pub/x:/drop/x", "rename:/drop/x/F:/drop/x/F2",
                         "rename:/drop/secret.txt:/drop/x/F", "mkdir:/pub/x", "mkdir:/pub/x/E"},
                        mover);
    ASSERT_EQ(moves.Line(), "waiting");
    std::string secret;
    ChangeSeam seam(route.hooked, [&](ChangeStep step) {
      if (step != ChangeStep::kReached) return;
      moves.Go();
      for (int i = 0; i < 5; ++i) EXPECT_EQ(moves.Line(), "ok");
      secret = Facts(moved / "F");
    });
    std::vector<Step> steps = {{route.operation, false}};
    // FTP renames from a working folder alice may read.
    if (route.protocol == "ftp") steps.insert(steps.begin(), {"cd:/pub", true});
    ExpectRun(site, home, {route.protocol, steps, {}, {}});
    EXPECT_EQ(moves.Exit(), 0);
    EXPECT_EQ(seam.Steps(), std::vector<ChangeStep>{ChangeStep::kReached});
    // Nothing changed where the folder went, and nothing came where it was.
    EXPECT_EQ(Contents(moved / "F"), "secret");
    EXPECT_EQ(Facts(moved / "F"), secret);
    EXPECT_EQ(Contents(moved / "F2"), "alice's");
    EXPECT_EQ(Names(moved), (std::set<std::string>{"E", "F", "F2"}));
    EXPECT_TRUE(IsEmptyFolder(moved / "E"));
    EXPECT_EQ(Names(home / "pub" / "x"), std::set<std::string>{"E"});
    EXPECT_TRUE(IsEmptyFolder(home / "pub" / "x" / "E"));
    EXPECT_EQ(Names(home / "pub"), (std::set<std::string>{"a", "x"}));
    EXPECT_EQ(Contents(home / "pub" / "a"), "a");
  }
}

const std::vector<Route>& Reads() {
  static const std::vector<Route> routes = {
      {"ftp", "read:/pub/x/F"},         {"sftp", "read:/pub/x/F"},
      {"web", "read:/pub/x/F"},         {"scp", "read:/pub/x/F"},
      {"cp", "copy:/pub/x/F:/pub/out"}, {"sftp", "list:/pub/x", "/pub/x/"},
  };
  return routes;
}

const std::vector<Route>& Writes() {
  static const std::vector<Route> routes = {
      {"ftp", "write:/pub/x/F"},    {"ftp", "append:/pub/x/F"},     {"sftp", "write:/pub/x/F"},
      {"scp", "write:/pub/x/F"},    {"cp", "copy:/pub/a:/pub/x/F"}, {"web", "write:/pub/x/F"},
      {"web", "post:/pub/x/F"},     {"sftp", "settimes:/pub/x/F"},  {"sftp", "setsize:/pub/x/F"},
      {"ftp", "settimes:/pub/x/F"},
  };
  return routes;
}

const std::vector<Route>& NameChanges() {
  static const std::vector<Route> routes = {
      {"sftp", "mkdir:/pub/x/N", "/pub/x/N"},
      {"ftp", "mkdir:/pub/x/N", "/pub/x/N"},
      {"sftp", "rename:/pub/x/F:/pub/G"},
      {"ftp", "rename:/pub/x/F:/pub/G"},
      {"sftp", "rename:/pub/a:/pub/x/G", "/pub/a"},
      {"ftp", "rename:/pub/a:/pub/x/G", "/pub/a"},
      {"sftp", "delete:/pub/x/F"},
      {"ftp", "delete:/pub/x/F"},
      {"web", "delete:/pub/x/F"},
      {"sftp", "rmdir:/pub/x/E", "/pub/x/E"},
      {"ftp", "rmdir:/pub/x/E", "/pub/x/E"},
  };
  return routes;
}

TEST(JudgedFolderRaceTest, AReadIsMadeWhereItWasJudged) {
  for (const char* mover : {PolicySite::kUser, "bob"}) ExpectEachRefused(Reads(), mover);
}

TEST(JudgedFolderRaceTest, AWriteIsMadeWhereItWasJudged) {
  for (const char* mover : {PolicySite::kUser, "bob"}) ExpectEachRefused(Writes(), mover);
}

TEST(JudgedFolderRaceTest, AChangeOfANameIsMadeWhereItWasJudged) {
  for (const char* mover : {PolicySite::kUser, "bob"}) ExpectEachRefused(NameChanges(), mover);
}

// A file opened is the one its name leads to where it was judged: once alice's file "pub/x/F" is
// opened, the administrator moves "pub/x" away, moves her file into "nop", where she may do
// nothing, puts the upload "drop/secret.txt" under its name and moves "pub/x" back. The folder
// lies where it was judged, but its name leads to another file: the read or write is refused and
// neither file changes.
TEST(JudgedFolderRaceTest, AFileOpenedIsTheOneItsNameLeadsTo) {
  PolicySite site;
  const fs::path home = site.Home();
  StartDropBox(site);
  const std::vector<Route> routes = {{"ftp", "read:/pub/x/F"},
                                     {"sftp", "read:/pub/x/F"},
                                     {"web", "read:/pub/x/F"},
                                     {"ftp", "write:/pub/x/F"},
                                     {"sftp", "write:/pub/x/F"}};
  for (const Route& route : routes) {
    SCOPED_TRACE(route.protocol + " " + route.operation);
    Lay(home);
    ChangeSeam seam(route.hooked, [&](ChangeStep step) {
      if (step != ChangeStep::kOpened) return;
      fs::rename(home / "pub" / "x", home / "pub" / "away");
      fs::rename(home / "pub" / "away" / "F", home / "nop" / "F");
      fs::rename(home / "drop" / "secret.txt", home / "pub" / "away" / "F");
      fs::rename(home / "pub" / "away", home / "pub" / "x");
    });
    std::vector<Step> steps = {{route.operation, false}};
    if (route.protocol == "ftp") steps.insert(steps.begin(), {"cd:/pub", true});
    ExpectRun(site, home, {route.protocol, steps, {}, {}});
    EXPECT_EQ(seam.Steps(), (std::vector{ChangeStep::kReached, ChangeStep::kOpened}));
    EXPECT_EQ(Contents(home / "nop" / "F"), "alice's");
    EXPECT_EQ(Contents(home / "pub" / "x" / "F"), "secret");
  }
}

// Waits until a change made now stamps `path` with a later change time than its last: the clock a
// file system stamps with (coarse where stamps are not fine-grained) has moved past that time.
void WaitForLaterChangeTime(const fs::path& path) {
  struct statx info {};
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_CTIME, &info) != 0) return;
  const std::pair<int64_t, int64_t> last = {info.stx_ctime.tv_sec, info.stx_ctime.tv_nsec};
  for (;;) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    if (std::pair<int64_t, int64_t>(now.tv_sec, now.tv_nsec) > last) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// The administrator's moves around alice's file "pub/x/F" while an action opens it: at the action's
// first look at "F" by its name, "pub/x" goes to "pub/away", its "F" to "nop" and the upload
// "drop/secret.txt" takes the name "F" in it; at the open all goes back; at the next look at "F" by
// its name all goes there again. The looks are the servers' stat calls, stopped by a seam.
class FolderSwap {
public:
  // Watches the next action on "pub/x/F" below `home`.
  void Arm(const fs::path& home) {
    std::scoped_lock guard(lock_);
    home_ = home;
    watched_ = (fs::canonical(home) / "pub" / "x" / "F").string();
    phase_ = Phase::kIdle;
  }

  // A ChangeSeam's act, on the action's thread.
  void AtStep(ChangeStep step) {
    fs::path home;
    {
      std::scoped_lock guard(lock_);
      if (step == ChangeStep::kReached && phase_ == Phase::kIdle) phase_ = Phase::kReached;
      if (step != ChangeStep::kOpened || phase_ != Phase::kSwapped) return;
      home = home_;
    }
    // The moves stop at the seam, whose hook takes no lock for them.
    fs::rename(home / "pub" / "away" / "F", home / "drop" / "secret.txt");
    fs::rename(home / "nop" / "F", home / "pub" / "away" / "F");
    fs::rename(home / "pub" / "away", home / "pub" / "x");
    std::scoped_lock guard(lock_);
    phase_ = Phase::kOpened;
  }

  // The seam's hook.
  int At(const SeamCall& call) {
    const bool stat = call.call == "statx" || call.call == "newfstatat" || call.call == "stat" ||
                      call.call == "lstat";
    // An fstat of a descriptor looks at no name.
    if (!stat || (call.flags & AT_EMPTY_PATH) != 0) return 0;
    std::scoped_lock guard(lock_);
    if (call.paths != std::vector{watched_}) return 0;
    if (phase_ == Phase::kReached) {
      Swap();
      phase_ = Phase::kSwapped;
    } else if (phase_ == Phase::kOpened) {
      // Checks that bracket this look by the folder's change time find it changed.
      WaitForLaterChangeTime(home_ / "pub" / "x");
      Swap();
      phase_ = Phase::kDone;
    }
    return 0;
  }

  // Both swaps were made, and the way back between them.
  [[nodiscard]] bool Done() {
    std::scoped_lock guard(lock_);
    return phase_ == Phase::kDone;
  }

private:
  enum class Phase { kIdle, kReached, kSwapped, kOpened, kDone };

  void Swap() {
    fs::rename(home_ / "pub" / "x", home_ / "pub" / "away");
    fs::rename(home_ / "pub" / "away" / "F", home_ / "nop" / "F");
    fs::rename(home_ / "drop" / "secret.txt", home_ / "pub" / "away" / "F");
  }

  std::mutex lock_;
  fs::path home_;               // guarded by lock_
  std::string watched_;         // guarded by lock_
  Phase phase_ = Phase::kIdle;  // guarded by lock_
};

// The two checks of a file opened, that its folder lies where it was judged and that its name there
// leads to it, hold of one moment: with the folder moved away and back as FolderSwap does, each
// holds alone at another moment, yet the read or write is refused and the upload is unchanged.
TEST(JudgedFolderRaceTest, TheChecksOfAFileOpenedHoldOfOneMoment) {
  if (const std::string why = CallSeam::Unavailable(); !why.empty()) GTEST_SKIP() << why;
  FolderSwap swap;
  CallSeam seam([&swap](const SeamCall& call) { return swap.At(call); }, true);
  PolicySite site;
  const fs::path home = site.Home();
  ASSERT_TRUE(seam.RunFiltered([&] { StartDropBox(site); }));
  const std::vector<Route> routes = {{"ftp", "read:/pub/x/F"},
                                     {"sftp", "read:/pub/x/F"},
                                     {"ftp", "write:/pub/x/F"},
                                     {"sftp", "write:/pub/x/F"}};
  for (const Route& route : routes) {
    SCOPED_TRACE(route.protocol + " " + route.operation);
    Lay(home);
    const std::string secret = Facts(home / "drop" / "secret.txt");
    swap.Arm(home);
    ChangeSeam steps(route.hooked, [&swap](ChangeStep step) { swap.AtStep(step); });
    std::vector<Step> run = {{route.operation, false}};
    if (route.protocol == "ftp") run.insert(run.begin(), {"cd:/pub", true});
    ExpectRun(site, home, {route.protocol, run, {}, {}});
    EXPECT_EQ(steps.Steps(), (std::vector{ChangeStep::kReached, ChangeStep::kOpened}));
    EXPECT_TRUE(swap.Done());
    EXPECT_EQ(Contents(home / "pub" / "away" / "F"), "secret");
    EXPECT_EQ(Facts(home / "pub" / "away" / "F"), secret);
    EXPECT_EQ(Contents(home / "nop" / "F"), "alice's");
  }
}

// A web upload's write is judged again at its end, where its folder lies then: bob moves the
// folder of alice's upload, once the body has arrived, into "nop", where alice may write nothing,
// or to "pub/y", where she may. The upload is refused in "nop", the file there untouched, and
// takes the file's place in "pub/y".
TEST(JudgedFolderRaceTest, AWebUploadsWriteIsJudgedWhereItsFolderLiesAtItsEnd) {
  PolicySite site;
  const fs::path home = site.Home();
  StartDropBox(site);
  const struct {
    std::string operation;
    std::string into;
    bool allowed;
  } cases[] = {{"write:/pub/x/F", "nop/x", false},
               {"post:/pub/x/F", "nop/x", false},
               {"write:/pub/x/F", "pub/y", true},
               {"post:/pub/x/F", "pub/y", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.operation + " into " + c.into);
    Lay(home);
    ClientSession bob(site, "sftp", {"await", "rename:/pub/x:/" + c.into, "mkdir:/pub/x"}, "bob");
    ASSERT_EQ(bob.Line(), "waiting");
    // The upload's first action is its file's making, the second its end.
    ChangeSeam seam(
        "/pub/x/F",
        [&](ChangeStep step) {
          if (step != ChangeStep::kReached) return;
          bob.Go();
          EXPECT_EQ(bob.Line(), "ok");
          EXPECT_EQ(bob.Line(), "ok");
        },
        1);
    ExpectRun(site, home, {"web", {{c.operation, c.allowed}}, {}, {}});
    EXPECT_EQ(bob.Exit(), 0);
    EXPECT_EQ(Contents(home / c.into / "F"), c.allowed ? "new" : "alice's");
    EXPECT_TRUE(IsEmptyFolder(home / "pub" / "x"));
    // The upload's own file goes once its session ends.
    for (int i = 0; i < 100 && Names(home / c.into).size() != 2; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(Names(home / c.into), (std::set<std::string>{"E", "F"}));
  }
}

}  // namespace
}  // namespace kest::test::ftp
