// Times the rights check of a user with 400 folder rules (one on its home, 199 of its own and 200
// of its group, each on a folder three levels below the home) against a user with the home's rule
// alone:
//  - one read check of the home (where the file is), as a session makes it (the rules kept placed
//    for the user), and with the rules placed anew for each check, as a check without a session's
//    placements does;
//  - an SFTP OPEN + READ + CLOSE of a 64-byte file over one paramiko session against the domain's
//    SSH server, started in this process: the client's time per file and the server's CPU time
//    per file (this process's, the client being another);
//  - the kept check, the SFTP client's time and the server's CPU time per file again while a third
//    user, with the home's rule alone, renames one file of its home back and forth over SFTP as
//    fast as it can, again while it makes and removes one file, and again while it renames one
//    folder of its home back and forth; the server's CPU time then leaves out the threads that
//    outlast the client (that user's connection among them);
//  - a GET of the file from the domain's web server, started in this process, over HTTPS on a
//    connection of its own that logs in, as each request of a browser does: the client's time and
//    the server's CPU time per request.
// Prints each figure for both users and their ratio (400 rules / home rule alone).
//   kest_rights_check_bench [FOLDER]
// The site is made below FOLDER (default: a new folder in /tmp) and removed afterwards.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "BenchSupport.h"
#include "accounts/PathRights.h"
#include "records/CSGroup.h"
#include "records/CSUser.h"
#include "store/CRegFuncSrvr.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using bench::Fail;
using bench::Median;
using bench::Timed;

constexpr int kChecks = 2000;       // with the rules kept placed
constexpr int kPlacedChecks = 200;  // with the rules placed for each
constexpr int kFiles = 2000;
constexpr int kChurnFiles = 500;  // while another user changes names
constexpr int kRequests = 100;    // the web server pauses 100 ms after each connection it accepts
constexpr int kRuns = 5;
constexpr int kOwnRules = 199;
constexpr int kGroupRules = 200;
constexpr const char* kPassword = "Bench-pass1";

// Microseconds per read check of the user's home; `kept`: the rules kept placed between the
// checks, as a session's are.
double CheckTime(CRegFuncSrvr& store, const CSUser& user, const std::string& root, bool kept) {
  RulePlacements placements;
  const int checks = kept ? kChecks : kPlacedChecks;
  std::vector<double> runs;
  for (int run = 0; run < kRuns; ++run) {
    const auto start = Clock::now();
    for (int i = 0; i < checks; ++i) {
      if (store.CheckPathPermission(user, user.home, kAccessRead, root, nullptr, nullptr, -1,
                                    kept ? &placements : nullptr) != kRightAllowed) {
        Fail("the check refused " + user.home);
      }
    }
    runs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count() /
                   checks);
  }
  return Median(runs);
}

Timed ClientTime(const std::string& mode, int port, const std::string& user, int count) {
  return bench::ClientTime(mode, port, user, kPassword, count, kRuns);
}

CSUser MakeUser(CRegFuncSrvr& store, int id, const std::string& name, const fs::path& home,
                std::vector<std::string> rules, int groupId) {
  fs::create_directories(home);
  std::ofstream(home / "f.bin") << std::string(64, 'x');
  CSUser user;
  user.id = id;
  user.domainId = 1;
  user.name = name;
  user.password = kPassword;
  user.home = home.string() + "/";
  user.lockedInHome = 1;
  user.groupId = groupId;
  for (const std::string& rule : rules) (void)user.AddPermission(rule);
  if (!store.SaveUser(user)) std::exit(1);
  return user;
}

// Rules "home/projects/team/NAMEi/,rights" on folders made below the home.
std::vector<std::string> RulesBelow(const fs::path& home, const char* name, int count,
                                    const char* rights) {
  std::vector<std::string> rules;
  for (int i = 0; i < count; ++i) {
    const fs::path folder = home / "projects" / "team" / (name + std::to_string(i));
    fs::create_directories(folder);
    rules.push_back(folder.string() + "/," + rights);
  }
  return rules;
}

void Print(const std::string& what, double many, double few, const char* unit) {
  std::printf("%-48s %10.3f %s  %10.3f %s  ratio %.2f\n", what.c_str(), many, unit, few, unit,
              many / few);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path base = bench::MakeBenchFolder(argc > 1 ? argv[1] : "", "kest-rights-check-bench");
  ::setenv("KEST_HOME", base.c_str(), 1);
  const fs::path root = base / "root";
  fs::create_directories(root);
  CRegFuncSrvr store;
  (void)store.OpenConfig();
  if (!bench::InstallCertificate()) return 1;

  CSGroup group;
  group.id = 1;
  group.name = "team";
  for (const std::string& rule : RulesBelow(root / "many", "g", kGroupRules, "RWAD-LC-I"))
    (void)group.AddPermission(rule);
  if (!store.SaveGroup(group)) return 1;
  std::vector<std::string> own = {(root / "many").string() + "/,RWAD-LCRI"};
  for (const std::string& rule : RulesBelow(root / "many", "u", kOwnRules, "RWAD-LCRI"))
    own.push_back(rule);
  const CSUser many = MakeUser(store, 1, "many", root / "many", own, group.id);
  const CSUser few =
      MakeUser(store, 2, "few", root / "few", {(root / "few").string() + "/,RWAD-LCRI"}, 0);
  const CSUser churner = MakeUser(store, 3, "churner", root / "churner",
                                  {(root / "churner").string() + "/,RWAD-LCRI"}, 0);

  const CSDomain domain = bench::WebAndSshDomain(root, base);
  if (!store.SaveDomain(domain)) return 1;
  auto servers = std::make_unique<bench::DomainServers>(store, domain, base);
  const int sshPort = servers->SshPort();
  const int webPort = servers->WebPort();

  const std::string rootFolder = root.string() + "/";
  std::printf("%-48s %13s  %13s\n", "", "400 rules", "home rule");
  Print("read check, rules kept placed", CheckTime(store, many, rootFolder, true),
        CheckTime(store, few, rootFolder, true), "us");
  Print("read check, rules placed for each", CheckTime(store, many, rootFolder, false),
        CheckTime(store, few, rootFolder, false), "us");
  const Timed sftpMany = ClientTime("sftp", sshPort, many.name, kFiles);
  const Timed sftpFew = ClientTime("sftp", sshPort, few.name, kFiles);
  Print("SFTP open+read+close, client", sftpMany.wall, sftpFew.wall, "ms");
  Print("SFTP open+read+close, server CPU", sftpMany.cpu, sftpFew.cpu, "ms");
  const struct {
    const char* mode;
    const char* what;
  } churns[] = {{"rename", "renaming a file"},
                {"create", "making and removing a file"},
                {"rename-folder", "renaming one of its own folders"}};
  for (const auto& c : churns) {
    bench::Churn churn(c.mode, sshPort, churner.name, kPassword, base / "stop");
    const double keptMany = CheckTime(store, many, rootFolder, true);
    const double keptFew = CheckTime(store, few, rootFolder, true);
    const Timed churnMany = ClientTime("sftp", sshPort, many.name, kChurnFiles);
    const Timed churnFew = ClientTime("sftp", sshPort, few.name, kChurnFiles);
    const double rate = churn.Stop();
    std::printf("while another user is %s (%.0f a second):\n", c.what, rate);
    Print("  read check, rules kept placed", keptMany, keptFew, "us");
    Print("  SFTP open+read+close, client", churnMany.wall, churnFew.wall, "ms");
    Print("  SFTP open+read+close, server CPU, own threads", churnMany.ownCpu, churnFew.ownCpu,
          "ms");
  }
  const Timed webMany = ClientTime("web", webPort, many.name, kRequests);
  const Timed webFew = ClientTime("web", webPort, few.name, kRequests);
  Print("web GET, a login each, client", webMany.wall, webFew.wall, "ms");
  Print("web GET, a login each, server CPU", webMany.cpu, webFew.cpu, "ms");
  servers.reset();
  std::error_code ignored;
  fs::remove_all(base, ignored);
  return 0;
}
