// Where the file system lacks renameat2's RENAME_NOREPLACE, a move to a free name never replaces
// another account's entry made under that name meanwhile. A seam stops the servers' calls that
// change names; at the first of a move's calls that names the new name, or at the rename that
// gives the entry that name, another account (daemon) makes its own entry there: an empty folder,
// which a rename would replace, or a file. Made before the move claims the name, it stays and the
// move is refused; made after, it is refused and the move ends. Either way nothing is lost, nothing
// stays under a reserved name, and no note stays. The home lies on the site's disk under a filter
// that refuses the flags (and hard links), or on an sshfs mount served by root or by "nobody".
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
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
    // What the home holds lies here on disk.
    const fs::path disk =
        SharedFolder(site, GetParam().sshfs ? site.Site().Root() / "backing" : home);
    std::unique_ptr<SshfsMount> mount;
    if (GetParam().sshfs) {
      mount = std::make_unique<SshfsMount>(disk, home, GetParam().account);
      if (!mount->Mounted()) GTEST_SKIP() << mount->Reason();
    }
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
      for (const auto& entry : fs::recursive_directory_iterator(disk))
        EXPECT_FALSE(session::IsReservedName(entry.path().filename().string())) << entry.path();
      EXPECT_TRUE(Names(notes).empty());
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

}  // namespace
}  // namespace kest::test::ftp
