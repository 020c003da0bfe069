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
#include <arpa/inet.h>
#include <netinet/in.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "TestPki.h"
#include "accounts/PathRights.h"
#include "common/AddressFailures.h"
#include "common/LogSink.h"
#include "net/CUT_CertificateStore.h"
#include "net/CertificateFolders.h"
#include "records/CSDomain.h"
#include "records/CSGroup.h"
#include "records/CSUser.h"
#include "ssh/server/SshDomainStart.h"
#include "store/CRegFuncSrvr.h"
#include "web/WebDomainStart.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kChecks = 2000;       // with the rules kept placed
constexpr int kPlacedChecks = 200;  // with the rules placed for each
constexpr int kFiles = 2000;
constexpr int kChurnFiles = 500;  // while another user changes names
constexpr int kRequests = 100;    // the web server pauses 100 ms after each connection it accepts
constexpr int kRuns = 5;
constexpr int kOwnRules = 199;
constexpr int kGroupRules = 200;
constexpr const char* kPassword = "Bench-pass1";

double ClockSeconds(clockid_t clock) {
  timespec time{};
  if (::clock_gettime(clock, &time) != 0) return 0;
  return time.tv_sec + time.tv_nsec / 1e9;
}

double CpuSeconds() {
  return ClockSeconds(CLOCK_PROCESS_CPUTIME_ID);
}

// The CPU seconds of each thread of this process, by thread id.
std::map<std::string, double> ThreadCpuSeconds() {
  std::map<std::string, double> threads;
  for (const fs::directory_entry& task : fs::directory_iterator("/proc/self/task")) {
    const std::string id = task.path().filename();
    // The CPU clock of a thread of this process, as pthread_getcpuclockid makes it from the id.
    const auto clock = static_cast<clockid_t>((~static_cast<unsigned>(std::stoul(id)) << 3) | 6);
    threads[id] = ClockSeconds(clock);
  }
  return threads;
}

// The CPU seconds this process spent since `process` and `threads` were taken in the threads that
// did not run all along (a client's connection), leaving out those that did.
double CpuApartFromLasting(double process, const std::map<std::string, double>& threads) {
  double spent = CpuSeconds() - process;
  for (const auto& [id, seconds] : ThreadCpuSeconds()) {
    if (const auto before = threads.find(id); before != threads.end())
      spent -= seconds - before->second;
  }
  return spent;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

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

// The command line of rights_check_client.py.
std::string ClientCommand(const std::string& mode, int port, const std::string& user,
                          const std::string& argument) {
  const std::string script = fs::path(KEST_BENCH_DIR) / "rights_check_client.py";
  // The system's interpreter, which has the distribution's paramiko.
  return "/usr/bin/python3 " + script + " " + mode + " " + std::to_string(port) + " " + user + " " +
         kPassword + " " + argument;
}

// Milliseconds per item of a client.
struct Timed {
  double wall = 0;    // the client's
  double cpu = 0;     // the server's
  double ownCpu = 0;  // the server's in the threads that did not outlast the client
};

// The medians of kRuns runs of the client in `mode`, each over `count` items.
Timed ClientTime(const std::string& mode, int port, const std::string& user, int count) {
  std::vector<double> walls;
  std::vector<double> cpus;
  std::vector<double> ownCpus;
  for (int run = 0; run < kRuns; ++run) {
    const std::map<std::string, double> threads = ThreadCpuSeconds();
    const double before = CpuSeconds();
    FILE* out = ::popen(ClientCommand(mode, port, user, std::to_string(count)).c_str(), "r");
    if (out == nullptr) Fail("the client did not start");
    double wall = 0;
    const bool read = std::fscanf(out, "%lf", &wall) == 1;
    if (::pclose(out) != 0 || !read) Fail("the " + mode + " client failed for " + user);
    cpus.push_back((CpuSeconds() - before) * 1000 / count);
    ownCpus.push_back(CpuApartFromLasting(before, threads) * 1000 / count);
    walls.push_back(wall);
  }
  return {Median(walls), Median(cpus), Median(ownCpus)};
}

// A client of another user changing names in its home over SFTP as fast as it can (`mode`
// "rename", "create" or "rename-folder") until Stop.
class Churn {
public:
  Churn(const std::string& mode, int port, const std::string& user, fs::path stopFile)
      : stopFile_(std::move(stopFile)),
        out_(::popen(ClientCommand(mode, port, user, stopFile_.string()).c_str(), "r")) {
    char ready[16] = {};
    if (out_ == nullptr || std::fscanf(out_, "%15s", ready) != 1 || std::string(ready) != "ready")
      Fail("the " + mode + " client did not start");
  }
  Churn(const Churn&) = delete;
  Churn& operator=(const Churn&) = delete;

  // Ends the client; the changes it made a second.
  double Stop() {
    std::ofstream(stopFile_).put('\n');
    double rate = 0;
    const bool read = std::fscanf(out_, "%lf", &rate) == 1;
    const int status = ::pclose(out_);
    out_ = nullptr;
    fs::remove(stopFile_);
    if (status != 0 || !read) Fail("the churning client failed");
    return rate;
  }

private:
  fs::path stopFile_;
  FILE* out_;
};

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

// The web server's certificate for "localhost", in the site's store.
bool InstallCertificate() {
  const kest::test::tls::TestIdentity identity = kest::test::tls::MakeIdentity({});
  CUT_CertificateStore certificates;
  return net::OpenStoreFolder(net::StoreLocation::kLocalMachine, "MY", true) &&
         certificates.OpenStore("MY", net::CERT_SYSTEM_STORE_LOCAL_MACHINE) == 0 &&
         certificates.AddCertificate(identity.Certificate()) == 0;
}

int PortOf(const sockaddr_storage* address) {
  return ntohs(reinterpret_cast<const sockaddr_in*>(address)->sin_port);
}

void Print(const std::string& what, double many, double few, const char* unit) {
  std::printf("%-48s %10.3f %s  %10.3f %s  ratio %.2f\n", what.c_str(), many, unit, few, unit,
              many / few);
  std::fflush(stdout);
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
  if (!InstallCertificate()) return 1;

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

  CSDomain domain;
  domain.id = 1;
  domain.name = "bench";
  domain.address = "127.0.0.1";
  domain.baseFolder = root.string() + "/";
  domain.ftpOff = 1;
  domain.sshOn = 1;
  domain.sshPort = 0;
  domain.httpsOn = 1;
  domain.httpsPort = 0;
  domain.certificate = "localhost";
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
  ssh::DomainSshStart ssh = ssh::StartDomainSshServer(domain, context);
  if (ssh.server == nullptr || ssh.listenFailed) return 1;
  session::DomainStartContext webContext;
  webContext.store = &store;
  webContext.failures = &failures;
  webContext.logWindow = &log;
  webContext.logWindowNeedsSystemLog = false;
  session::StartedListener<web::WebServer> web = web::StartDomainWebServer(domain, webContext);
  if (web.server == nullptr || web.listenFailed) return 1;
  const int sshPort = PortOf(ssh.server->ListenerAddress(0));
  const int webPort = PortOf(web.server->ListenerAddress(0));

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
    Churn churn(c.mode, sshPort, churner.name, base / "stop");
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
  web.server.reset();
  ssh.server.reset();
  std::error_code ignored;
  fs::remove_all(base, ignored);
  return 0;
}
