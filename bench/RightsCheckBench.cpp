// Times the rights check of a user with 400 folder rules (one on its home, 199 of its own and 200
// of its group, each on a folder three levels below the home) against a user with the home's rule
// alone:
//  - one read check of the home (where the file is), as a session makes it (the rules kept placed
//    for the user), and with the rules placed anew for each check, as a check without a session's
//    placements does;
//  - an SFTP OPEN + READ + CLOSE of a 64-byte file over one paramiko session against the domain's
//    SSH server, started in this process: the client's time per file and the server's CPU time
//    per file (this process's, the client being another).
// Prints each figure for both users and their ratio (400 rules / home rule alone).
//   kest_rights_check_bench [FOLDER]
// The site is made below FOLDER (default: a new folder in /tmp) and removed afterwards.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "accounts/PathRights.h"
#include "common/AddressFailures.h"
#include "common/LogSink.h"
#include "records/CSDomain.h"
#include "records/CSGroup.h"
#include "records/CSUser.h"
#include "ssh/server/SshDomainStart.h"
#include "store/CRegFuncSrvr.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kChecks = 2000;       // with the rules kept placed
constexpr int kPlacedChecks = 200;  // with the rules placed for each
constexpr int kFiles = 2000;
constexpr int kRuns = 5;
constexpr int kOwnRules = 199;
constexpr int kGroupRules = 200;
constexpr const char* kPassword = "Bench-pass1";

struct Figures {
  double kept = 0;    // microseconds per check, placements kept
  double placed = 0;  // microseconds per check, placed for each
  double wall = 0;    // milliseconds per file, the client's
  double cpu = 0;     // milliseconds per file, the server's
};

double CpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Microseconds per read check of `folder` for the user.
double CheckTime(CRegFuncSrvr& store, const CSUser& user, const std::string& folder,
                 const std::string& root, RulePlacements* placements) {
  const int checks = placements != nullptr ? kChecks : kPlacedChecks;
  std::vector<double> runs;
  for (int run = 0; run < kRuns; ++run) {
    const auto start = Clock::now();
    for (int i = 0; i < checks; ++i) {
      if (store.CheckPathPermission(user, folder, kAccessRead, root, nullptr, nullptr, -1,
                                    placements) != kRightAllowed) {
        std::fprintf(stderr, "the check refused %s\n", folder.c_str());
        std::exit(1);
      }
    }
    runs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count() /
                   checks);
  }
  return Median(runs);
}

// Runs the SFTP client for the user; false when it fails. `wall`: milliseconds per file it tells.
bool RunClient(int port, const std::string& user, double& wall) {
  const std::string script = fs::path(KEST_BENCH_DIR) / "rights_check_client.py";
  // The system's interpreter, which has the distribution's paramiko.
  const std::string command = "/usr/bin/python3 " + script + " " + std::to_string(port) + " " +
                              user + " " + kPassword + " " + std::to_string(kFiles);
  FILE* out = ::popen(command.c_str(), "r");
  if (out == nullptr) return false;
  const bool read = std::fscanf(out, "%lf", &wall) == 1;
  return ::pclose(out) == 0 && read;
}

Figures Measure(CRegFuncSrvr& store, const CSUser& user, const std::string& root, int port) {
  Figures figures;
  RulePlacements placements;
  figures.kept = CheckTime(store, user, user.home, root, &placements);
  figures.placed = CheckTime(store, user, user.home, root, nullptr);
  std::vector<double> walls;
  std::vector<double> cpus;
  for (int run = 0; run < kRuns; ++run) {
    double wall = 0;
    const double before = CpuSeconds();
    if (!RunClient(port, user.name, wall)) {
      std::fprintf(stderr, "the SFTP client failed for %s\n", user.name.c_str());
      std::exit(1);
    }
    cpus.push_back((CpuSeconds() - before) * 1000 / kFiles);
    walls.push_back(wall);
  }
  figures.wall = Median(walls);
  figures.cpu = Median(cpus);
  return figures;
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

void Print(const char* what, double many, double few, const char* unit) {
  std::printf("%-34s %10.3f %s  %10.3f %s  ratio %.2f\n", what, many, unit, few, unit, many / few);
}

}  // namespace

int main(int argc, char** argv) {
  fs::path base;
  if (argc > 1) {
    base = fs::path(argv[1]) / "kest-rights-check-bench";
    fs::create_directories(base);
  } else {
    std::string pattern = (fs::temp_directory_path() / "kest-rights-check-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return 1;
    base = pattern;
  }
  base = fs::canonical(base);
  ::setenv("KEST_HOME", base.c_str(), 1);
  const fs::path root = base / "root";
  fs::create_directories(root);
  CRegFuncSrvr store;
  (void)store.OpenConfig();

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

  CSDomain domain;
  domain.id = 1;
  domain.name = "bench";
  domain.address = "127.0.0.1";
  domain.baseFolder = root.string() + "/";
  domain.ftpOff = 1;
  domain.sshOn = 1;
  domain.sshPort = 0;
  domain.connectionLimit = 0;
  domain.perAddressLimit = 0;
  domain.autoBansOff = 1;
  domain.hostKeyBase = (base / "missing" / "host").string();
  if (!store.SaveDomain(domain)) return 1;
  AddressFailures failures;
  LogSink log;
  ssh::SshDomainStartContext context;
  context.store = &store;
  context.failures = &failures;
  context.keyFolder = base / "certs";
  context.logWindow = &log;
  context.logWindowNeedsSystemLog = false;
  ssh::DomainSshStart started = ssh::StartDomainSshServer(domain, context);
  if (started.server == nullptr || started.listenFailed) return 1;
  const auto* bound = reinterpret_cast<const sockaddr_in*>(started.server->ListenerAddress(0));
  const int port = ntohs(bound->sin_port);

  const std::string rootFolder = root.string() + "/";
  const Figures withRules = Measure(store, many, rootFolder, port);
  const Figures homeRule = Measure(store, few, rootFolder, port);
  std::printf("%-34s %13s  %13s\n", "", "400 rules", "home rule");
  Print("read check, rules kept placed", withRules.kept, homeRule.kept, "us");
  Print("read check, rules placed for each", withRules.placed, homeRule.placed, "us");
  Print("SFTP open+read+close, client", withRules.wall, homeRule.wall, "ms");
  Print("SFTP open+read+close, server CPU", withRules.cpu, homeRule.cpu, "ms");
  started.server.reset();
  std::error_code ignored;
  fs::remove_all(base, ignored);
  return 0;
}
