// Where the file system lacks renameat2's RENAME_NOREPLACE, a move to a free name never replaces
// another account's entry made under that name meanwhile. A seam stops the servers' calls that
// change names; at the first of a move's calls that names the new name, or at the rename that
// gives the entry that name, another account (daemon) makes its own entry there: an empty folder,
// which a rename would replace, or a file. Made before the move claims the name, it stays and the
// move is refused; made after, it is refused and the move ends. Either way nothing is lost, nothing
// stays under a reserved name, and no note stays. The home lies on the site's disk under a filter
// that refuses the flags (and hard links), or on an sshfs mount served by root or by "nobody".
// Another user of the server meets the claim as a name in use: the seam holds the rename onto it
// while that user's upload, read or new entry in it arrives, which is refused and loses nothing.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "PolicySite.h"
#include "session/ReservedNames.h"
#include "tests/support/CallSeam.h"
#include "tests/support/RefusedCalls.h"
#include "tests/support/SshfsMount.h"

namespace kest::test::ftp {
namespace {

namespace fs = std::filesystem;

// The owner of the entries moved: neither the server's account nor the mount's.
constexpr uid_t kThirdUid = 4242;

// Where the home lies: the site's disk, its calls refused as `refused` says, or an sshfs mount
// served as `account` (root when empty).
struct HomePlace {
  const char* name;
  RefusedCalls refused;
  bool sshfs;
  const char* account;
};

void PrintTo(const HomePlace& place, std::ostream* out) {
  *out << place.name;
}

constexpr HomePlace kPlaces[] = {
    {"DiskWithoutFlags", {.renameFlags = RENAME_NOREPLACE | RENAME_EXCHANGE}, false, ""},
    {"DiskWithoutFlagsOrLinks",
     {.renameFlags = RENAME_NOREPLACE | RENAME_EXCHANGE, .links = true},
     false,
     ""},
    {"SshfsAsRoot", {}, true, ""},
    {"SshfsAsAccount", {}, true, "nobody"},
};

// When the other account makes its entry.
enum class Moment {
  kFirstCall,  // at the first call of the move that names the new name
  kRename,     // at the rename that gives the entry the new name
};

// Another account, run by the seam's hook, that makes its own entry under a name once a call of
// the servers names it: an empty folder, or a file holding "theirs".
class OtherAccount {
public:
  // Watches for `name`, as the servers' calls show it, once; the entry is made at `onDisk`.
  void Arm(const std::string& name, const fs::path& onDisk, bool folder, Moment moment) {
    std::scoped_lock guard(lock_);
    name_ = name;
    onDisk_ = onDisk;
    folder_ = folder;
    moment_ = moment;
    tried_ = false;
    made_ = false;
    inode_ = 0;
  }

  int At(const SeamCall& call) {
    std::scoped_lock guard(lock_);
    if (name_.empty() || std::ranges::find(call.paths, name_) == call.paths.end()) return 0;
    // (glibc makes renameat2 without flags a renameat.)
    const bool renamed =
        call.call.starts_with("rename") && call.paths.size() == 2 && call.paths[1] == name_;
    if (moment_ == Moment::kRename && !renamed) return 0;
    name_.clear();
    tried_ = true;
    std::vector<std::string> argv = {"setpriv", "--reuid=daemon", "--regid=daemon",
                                     "--clear-groups"};
    if (folder_) {
      argv.insert(argv.end(), {"mkdir", onDisk_.string()});
    } else {
      argv.insert(argv.end(), {"sh", "-c", "set -C; echo theirs > \"$1\"", "sh", onDisk_.string()});
    }
    made_ = RunProgram(argv).status == 0;
    struct stat info {};
    if (made_ && ::lstat(onDisk_.c_str(), &info) == 0) inode_ = info.st_ino;
    return 0;
  }

  [[nodiscard]] bool Tried() {
    std::scoped_lock guard(lock_);
    return tried_;
  }
  [[nodiscard]] bool Made() {
    std::scoped_lock guard(lock_);
    return made_;
  }
  // The inode of the entry made; 0 when none was.
  [[nodiscard]] ino_t Inode() {
    std::scoped_lock guard(lock_);
    return inode_;
  }

private:
  std::mutex lock_;
  std::string name_;                    // guarded by lock_: empty unless armed
  fs::path onDisk_;                     // guarded by lock_
  bool folder_ = false;                 // guarded by lock_
  Moment moment_ = Moment::kFirstCall;  // guarded by lock_
  bool tried_ = false;                  // guarded by lock_
  bool made_ = false;                   // guarded by lock_
  ino_t inode_ = 0;                     // guarded by lock_
};

// Holds the rename that gives an entry the name claimed for it (`name`, as the servers' calls show
// it), once armed, until the seam releases it: the claim lies under the name meanwhile.
class ClaimHold {
public:
  void Arm(const std::string& name) {
    std::scoped_lock guard(lock_);
    name_ = name;
    held_ = false;
  }

  int At(const SeamCall& call) {
    std::scoped_lock guard(lock_);
    if (name_.empty() || !RenamesOver(call, name_)) return 0;
    name_.clear();
    held_ = true;
    heldNow_.notify_all();
    return kSeamHold;
  }

  [[nodiscard]] bool WaitHeld(std::chrono::seconds timeout) {
    std::unique_lock guard(lock_);
    return heldNow_.wait_for(guard, timeout, [this] { return held_; });
  }

private:
  std::mutex lock_;
  std::condition_variable heldNow_;
  std::string name_;   // guarded by lock_: empty unless armed
  bool held_ = false;  // guarded by lock_
};

ino_t InodeOf(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// The moved entry lies whole at `path`: the folder with its file, or the file.
void ExpectWhole(const fs::path& path, bool folder) {
  if (folder) {
    EXPECT_EQ(Names(path), std::set<std::string>{"in.txt"}) << path;
    EXPECT_EQ(Contents(path / "in.txt"), "in") << path;
    return;
  }
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path))) << path;
  EXPECT_EQ(Contents(path), "f") << path;
}

// A move of alice's, of a folder or a file, to a free name in its folder.
struct MoveCase {
  std::string protocol;
  bool folder;
};

const MoveCase kMoves[] = {{"ftp", true}, {"ftp", false}, {"sftp", true}, {"sftp", false}};

// The sshfs mount of the home of `site` where `place` is one, else none: `disk` receives the folder
// on disk that holds what the home holds.
std::unique_ptr<SshfsMount> MountHome(PolicySite& site, const HomePlace& place, fs::path& disk) {
  const fs::path home = site.Home();
  disk = SharedFolder(site, place.sshfs ? site.Site().Root() / "backing" : home);
  if (!place.sshfs) return nullptr;
  return std::make_unique<SshfsMount>(disk, home, place.account);
}

// No entry of a reserved name lies below `disk`, and no note stays in `notes`.
void ExpectNothingLeft(const fs::path& disk, const fs::path& notes) {
  for (const auto& entry : fs::recursive_directory_iterator(disk))
    EXPECT_FALSE(session::IsReservedName(entry.path().filename().string())) << entry.path();
  EXPECT_TRUE(Names(notes).empty());
}

class NameClaimRaceTest : public ::testing::TestWithParam<HomePlace> {
protected:
  void SetUp() override {
    const RefusedCalls& refused = GetParam().refused;
    if (refused.renameFlags == 0) return;
    ASSERT_TRUE(RefuseCalls(refused));
  }

  // Runs each move with the other account's entry made at `moment`, and checks what each leaves.
  void RunMoves(Moment moment) {
    if (const std::string why = CallSeam::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    OtherAccount other;
    CallSeam seam([&other](const SeamCall& call) { return other.At(call); });
    PolicySite site;
    const fs::path home = site.Home();
    fs::path disk;
    const std::unique_ptr<SshfsMount> mount = MountHome(site, GetParam(), disk);
    if (mount && !mount->Mounted()) GTEST_SKIP() << mount->Reason();
    ASSERT_TRUE(
        seam.RunFiltered([&] { site.Start({home.string() + "/,RWAD-LCRI"}, [](CSUser&) {}); }));
    const fs::path seen = fs::canonical(home);
    const fs::path notes = site.Site().HomePath() / "uploads";
    for (size_t i = 0; i < std::size(kMoves); ++i) {
      const MoveCase& move = kMoves[i];
      const std::string folder = "c" + std::to_string(i);
      SCOPED_TRACE(move.protocol + (move.folder ? " folder" : " file"));
      SharedFolder(site, disk / folder);
      fs::create_directory(disk / folder / "d");
      std::ofstream(disk / folder / "d" / "in.txt") << "in";
      std::ofstream(disk / folder / "f.txt") << "f";
      for (const char* name : {"d", "d/in.txt", "f.txt"})
        ASSERT_EQ(::chown((disk / folder / name).c_str(), kThirdUid, kThirdUid), 0) << name;
      const std::string from = folder + (move.folder ? "/d" : "/f.txt");
      const std::string to = folder + (move.folder ? "/d2" : "/g.txt");
      other.Arm((seen / to).string(), disk / to, move.folder, moment);

      const bool refused = moment == Moment::kFirstCall;
      std::string answer;
      if (refused) answer = move.protocol == "ftp" ? "550 RNTO failed" : "Filename exists";
      ExpectRun(site, home,
                {move.protocol, {{"rename:/" + from + ":/" + to, !refused, answer}}, {}, {}});
      EXPECT_TRUE(other.Tried());
      EXPECT_EQ(other.Made(), refused);
      if (refused) {
        // The other account's entry stays as made, and the moved one where it was.
        EXPECT_EQ(InodeOf(disk / to), other.Inode());
        if (move.folder) {
          EXPECT_TRUE(fs::is_directory(fs::symlink_status(disk / to)));
          EXPECT_TRUE(Names(disk / to).empty());
        } else {
          EXPECT_EQ(Contents(disk / to), "theirs\n");
        }
        ExpectWhole(disk / from, move.folder);
      } else {
        ExpectWhole(disk / to, move.folder);
        EXPECT_FALSE(fs::exists(fs::symlink_status(disk / from)));
      }
      ExpectNothingLeft(disk, notes);
    }
  }
};

INSTANTIATE_TEST_SUITE_P(Homes, NameClaimRaceTest, ::testing::ValuesIn(kPlaces),
                         [](const ::testing::TestParamInfo<HomePlace>& info) {
                           return std::string(info.param.name);
                         });

// Made before the move claims the name, the other account's entry stays and the move is refused.
TEST_P(NameClaimRaceTest, AnotherAccountsEntryIsNeverReplaced) {
  RunMoves(Moment::kFirstCall);
}

// Once claimed, the name is the move's: the other account's entry is refused and the move ends.
TEST_P(NameClaimRaceTest, ANameClaimedIsTakenByNoOneElse) {
  RunMoves(Moment::kRename);
}

// A request of another user of the server that arrives at a name while a move holds it claimed,
// between the claim and the rename onto it: `operation` (rights_client.py's) of `protocol` on the
// claimed name, or with `folder`, where a folder is moved, on a name in its claim.
struct Arrival {
  const char* name;
  const char* protocol;
  const char* operation;
  bool folder;
};

const Arrival kArrivals[] = {
    {"FtpStore", "ftp", "write", false},         {"FtpAppend", "ftp", "append", false},
    {"FtpRead", "ftp", "read", false},           {"SftpWrite", "sftp", "write", false},
    {"SftpAppend", "sftp", "append", false},     {"SftpRead", "sftp", "read", false},
    {"WebPut", "web", "write", false},           {"WebGet", "web", "read", false},
    {"FtpStoreInAFolder", "ftp", "write", true}, {"SftpFolderInAFolder", "sftp", "mkdir", true},
};

// The homes but the disk that refuses hard links too, whose claims are those of the disk without
// the flags.
class ClaimedNameRequestTest : public NameClaimRaceTest {};

INSTANTIATE_TEST_SUITE_P(Homes, ClaimedNameRequestTest,
                         ::testing::Values(kPlaces[0], kPlaces[2], kPlaces[3]),
                         [](const ::testing::TestParamInfo<HomePlace>& info) {
                           return std::string(info.param.name);
                         });

// alice moves an entry of hers to a free name of the folder she shares with bob, over FTP; while
// the rename onto the name's claim is held, bob's request arrives. It is refused, as at a name in
// use, and alice's move ends: her entry lies whole under the new name, bob is told of no upload
// that is in no file, and reads no claim as a file.
TEST_P(ClaimedNameRequestTest, AnotherUsersRequestAtANameClaimedIsRefused) {
  if (const std::string why = CallSeam::Unavailable(); !why.empty()) GTEST_SKIP() << why;
  ClaimHold hold;
  CallSeam seam([&hold](const SeamCall& call) { return hold.At(call); });
  PolicySite site;
  const fs::path home = site.Home();
  fs::path disk;
  const std::unique_ptr<SshfsMount> mount = MountHome(site, GetParam(), disk);
  if (mount && !mount->Mounted()) GTEST_SKIP() << mount->Reason();
  const std::string rule = home.string() + "/,RWAD-LCRI";
  (void)site.Site().AddUser("bob", PolicySite::kPassword, home.string() + "/", true, {rule});
  ASSERT_TRUE(seam.RunFiltered([&] { site.Start({rule}, [](CSUser&) {}); }));
  const fs::path seen = fs::canonical(home) / "s";
  const fs::path shared = SharedFolder(site, disk / "s");

  std::vector<std::string> moves;
  std::map<std::string, std::vector<std::string>> requests;  // bob's, by protocol
  std::map<std::string, size_t> left;                        // his requests not yet made
  for (size_t i = 0; i < std::size(kArrivals); ++i) {
    const Arrival& arrival = kArrivals[i];
    const std::string index = std::to_string(i);
    const std::string from = (arrival.folder ? "d" : "f") + index;
    if (arrival.folder) {
      fs::create_directory(shared / from);
      std::ofstream(shared / from / "in.txt") << "in";
    } else {
      std::ofstream(shared / from) << "f";
    }
    moves.insert(moves.end(), {"await", "rename:/s/" + from + ":/s/n" + index});
    const std::string at = "/s/n" + index + (arrival.folder ? "/x" : "");
    std::vector<std::string>& steps = requests[arrival.protocol];
    steps.insert(steps.end(), {"await", std::string(arrival.operation) + ":" + at});
    ++left[arrival.protocol];
  }
  ClientSession alice(site, "ftp", moves);
  std::map<std::string, std::unique_ptr<ClientSession>> bob;
  for (const auto& [protocol, steps] : requests)
    bob[protocol] = std::make_unique<ClientSession>(site, protocol, steps, "bob");
  ASSERT_EQ(alice.Line(), "waiting");
  for (const auto& [protocol, session] : bob) ASSERT_EQ(session->Line(), "waiting") << protocol;

  for (size_t i = 0; i < std::size(kArrivals); ++i) {
    const Arrival& arrival = kArrivals[i];
    SCOPED_TRACE(arrival.name);
    const std::string name = "n" + std::to_string(i);
    hold.Arm((seen / name).string());
    alice.Go();
    ASSERT_TRUE(hold.WaitHeld(std::chrono::seconds(60))) << "no claim of " << name;
    ClientSession& other = *bob[arrival.protocol];
    other.Go();
    const std::string answer = other.Line();
    seam.Release();
    EXPECT_EQ(alice.Line(), "ok");
    EXPECT_TRUE(answer.starts_with("no ")) << answer;
    ExpectWhole(shared / name, arrival.folder);
    if (--left[arrival.protocol] > 0) {
      ASSERT_EQ(other.Line(), "waiting");
    }
    if (i + 1 < std::size(kArrivals)) {
      ASSERT_EQ(alice.Line(), "waiting");
    }
  }
  EXPECT_EQ(alice.Exit(), 0);
  for (const auto& [protocol, session] : bob) EXPECT_EQ(session->Exit(), 0) << protocol;
  ExpectNothingLeft(disk, site.Site().HomePath() / "uploads");
}

}  // namespace
}  // namespace kest::test::ftp
