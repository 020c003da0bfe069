// Times a move to a free name with renameat2's RENAME_NOREPLACE and, on the same disk, under a
// seccomp filter that refuses the flag as NFS, 9p and FUSE mounts do, so that each move claims its
// new name first (an empty entry made where the name is free, the entry renamed over it):
//  - the server's move of a file and of a folder alone (FileArea::RenameNoReplace: the set-aside
//    under a reserved name, its note, the checks where it was judged, the move), 2,000 moves back
//    and forth in each of 5 rounds, the median round;
//  - an SFTP rename of a file and of a folder back and forth over one paramiko session against the
//    domain's SSH server, started in this process, for 3 seconds each: the client's time per
//    rename.
// Prints each figure both ways and their ratio.
//   kest_rename_bench [FOLDER]
// The site is made below FOLDER (default: a new folder in /tmp) and removed afterwards.
#include <linux/fs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "records/CSUser.h"
#include "session/FileArea.h"
#include "store/CRegFuncSrvr.h"
#include "tests/support/RefusedCalls.h"

namespace {

namespace fs = std::filesystem;
using bench::Fail;

constexpr int kMoves = 2000;
constexpr int kRounds = 5;
constexpr auto kChurnTime = std::chrono::seconds(3);
constexpr const char* kPassword = "Bench-pass1";

// Microseconds per move of `name` to `name` + "2" and back in `home`, the median round.
double MicrosPerMove(session::FileArea& area, const fs::path& home, const std::string& name) {
  const auto entry = [&](const std::string& leaf) {
    session::AreaEntry found;
    if (area.OpenEntry((home / leaf).string(), found) != 0) Fail("no entry " + leaf);
    return found;
  };
  std::vector<double> rounds;
  for (int round = 0; round < kRounds; ++round) {
    const auto start = std::chrono::steady_clock::now();
    for (int move = 0; move < kMoves; ++move) {
      const bool back = move % 2 != 0;
      const std::string from = back ? name + "2" : name;
      const std::string to = back ? name : name + "2";
      if (area.RenameNoReplace(entry(from), entry(to)) != 0) Fail("move of " + from + " failed");
    }
    rounds.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count() /
        kMoves);
  }
  return bench::Median(rounds);
}

// What one way gives.
struct Figures {
  double fileMove = 0;      // microseconds
  double folderMove = 0;    // microseconds
  double fileRename = 0;    // milliseconds over SFTP
  double folderRename = 0;  // milliseconds over SFTP
};

Figures Measure(session::FileArea& area, const fs::path& moves, int sshPort, const fs::path& base) {
  Figures figures;
  figures.fileMove = MicrosPerMove(area, moves, "f");
  figures.folderMove = MicrosPerMove(area, moves, "d");
  for (const auto& [mode, time] : {std::pair{"rename", &figures.fileRename},
                                   std::pair{"rename-folder", &figures.folderRename}}) {
    bench::Churn churn(mode, sshPort, "mover", kPassword, base / "stop");
    std::this_thread::sleep_for(kChurnTime);
    *time = 1000 / churn.Stop();
  }
  return figures;
}

void Print(const char* what, double flag, double claimed, const char* unit) {
  std::printf("%-28s %10.3f %-3s %10.3f %-3s ratio %.2f\n", what, flag, unit, claimed, unit,
              claimed / flag);
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path base = bench::MakeBenchFolder(argc > 1 ? argv[1] : "", "kest-rename-bench");
  ::setenv("KEST_HOME", base.c_str(), 1);
  const fs::path root = base / "root";
  const fs::path home = root / "mover";
  const fs::path moves = root / "moves";
  fs::create_directories(home);
  fs::create_directories(moves / "d" / "sub");
  std::ofstream(moves / "f") << "f";
  for (int i = 0; i < 10; ++i) std::ofstream(moves / "d" / std::to_string(i)) << i;

  CRegFuncSrvr store;
  (void)store.OpenConfig();
  if (!bench::InstallCertificate()) return 1;
  CSUser user;
  user.id = 1;
  user.domainId = 1;
  user.name = "mover";
  user.password = kPassword;
  user.home = home.string() + "/";
  user.lockedInHome = 1;
  (void)user.AddPermission(home.string() + "/,RWAD-LCRI");
  if (!store.SaveUser(user)) return 1;
  const CSDomain domain = bench::WebAndSshDomain(root, base);
  if (!store.SaveDomain(domain)) return 1;
  auto servers = std::make_unique<bench::DomainServers>(store, domain, base);

  session::FileArea area;
  if (area.SetRoot(moves.string() + "/") != 1) Fail("no root");
  area.SetLocked(false);
  area.SetRights([](const std::string&, int, int) { return kRightAllowed; },
                 [](const std::string&, const std::string&, bool) { return false; },
                 [] { return true; });

  const Figures flag = Measure(area, moves, servers->SshPort(), base);
  if (!kest::test::RefuseCalls({.renameFlags = RENAME_NOREPLACE | RENAME_EXCHANGE}))
    Fail("no seccomp filter");
  const Figures claimed = Measure(area, moves, servers->SshPort(), base);

  std::printf("%-28s %14s  %14s\n", "", "NOREPLACE", "name claimed");
  Print("server's move of a file", flag.fileMove, claimed.fileMove, "us");
  Print("server's move of a folder", flag.folderMove, claimed.folderMove, "us");
  Print("SFTP rename of a file", flag.fileRename, claimed.fileRename, "ms");
  Print("SFTP rename of a folder", flag.folderRename, claimed.folderRename, "ms");
  servers.reset();
  std::error_code ignored;
  fs::remove_all(base, ignored);
  return 0;
}
