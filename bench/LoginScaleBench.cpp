// Times what the number of a domain's users costs. For each count of users, a site is made whose
// config.dat holds that many copies of one user's record, written straight into the file, each
// with its own name, id and home (as an administrator's script would add them); the last of them
// logs in, so that a search in file order finds it last. Measured on each site:
//  - the server's CPU time (this process's, the clients being others) per web GET of a 64-byte
//    file over HTTPS on a connection of its own that logs in, as each request of a browser does,
//    and per SSH login with an SFTP stat of the file, against the domain's servers started in this
//    process (bench/rights_check_client.py);
//  - the service's start: `kestftpserver -service` from its launch until it has started its
//    domains ("sttm" set);
//  - a reload of config.dat in this process, with the first look-up of a user by name after it;
//  - `kestftpserver -adduser` of a new user, while no service runs (so it waits for none).
// Prints the medians for each count, and each figure's ratio to that of the first count.
//   kest_login_scale_bench [--users N,N,...] [FOLDER]
// Counts default to 3, 1000 and 10000. The sites are made below FOLDER (default: a new folder in
// /tmp) and removed afterwards.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "platform/AtomicFile.h"
#include "records/CSUser.h"
#include "store/CRegFuncSrvr.h"
#include "store/MachineRegistry.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using bench::Fail;
using bench::Median;

constexpr int kWebRequests = 40;  // the web server pauses 100 ms after each connection it accepts
constexpr int kSshLogins = 20;
constexpr int kRuns = 5;
constexpr int kProcessRuns = 3;  // service starts and -adduser runs
constexpr int kTemplateId = 999;
constexpr int32_t kFirstId = 1000000000;  // the ids -adduser hands out start above it
constexpr const char* kNameMark = "@NAME@";
constexpr const char* kPassword = "Bench-pass1";
constexpr auto kStartWait = std::chrono::seconds(300);

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string ServerProgram() {
  return CRegFuncSrvr::GetProgramFolder() + "/kestftpserver";
}

std::string UserName(int number) {
  return "u" + std::to_string(number);
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// The domain and the record the copies are made of, saved by the store.
void WriteTemplateSite(const fs::path& base, const fs::path& root) {
  CRegFuncSrvr store;
  (void)store.OpenConfig();
  if (!bench::InstallCertificate()) Fail("the certificate could not be stored");
  if (!store.SaveDomain(bench::WebAndSshDomain(root, base))) Fail("the domain was not saved");
  CSUser user;
  user.id = kTemplateId;
  user.domainId = 1;
  user.name = kNameMark;
  user.password = kPassword;
  user.home = (root / kNameMark).string() + "/";
  user.lockedInHome = 1;
  (void)user.SetPermission(user.home, "RWAD-LCRI");
  if (!store.SaveUser(user) || !store.SaveConfig()) Fail("the template user was not saved");
}

// Replaces the template's sections, the last of the file, by `count` copies of them.
void WriteCopies(const fs::path& config, int count) {
  std::string text;
  if (platform::ReadWholeFile(config, text) != 0) Fail("cannot read " + config.string());
  const std::string header = "[Domains\\1\\Users\\" + std::to_string(kTemplateId) + "]";
  const size_t at = text.find(header);
  if (at == std::string::npos) Fail("the template user is missing");
  const std::string record = text.substr(at);
  text.resize(at);
  std::string copies;
  for (int i = 1; i <= count; ++i) {
    std::string copy = record;
    const std::string id = std::to_string(kFirstId + i);
    ReplaceAll(copy, "Users\\" + std::to_string(kTemplateId), "Users\\" + id);
    ReplaceAll(copy, "\r\nId=" + std::to_string(kTemplateId) + "\r\n", "\r\nId=" + id + "\r\n");
    ReplaceAll(copy, kNameMark, UserName(i));
    copies += copy;
  }
  if (platform::WriteFileAtomically(config, text + copies, 0600) != 0)
    Fail("cannot write " + config.string());
}

// Makes the site of `count` users in KEST_HOME; the last one's home holds "f.bin".
void MakeSite(const fs::path& base, int count) {
  const fs::path root = base / "root";
  fs::create_directories(root / UserName(count));
  std::ofstream(root / UserName(count) / "f.bin") << std::string(64, 'x');
  WriteTemplateSite(base, root);
  WriteCopies(base / "config.dat", count);
}

struct Figures {
  int users = 0;
  double web = 0;      // ms of server CPU per request
  double sftp = 0;     // ms of server CPU per login
  double start = 0;    // s
  double reload = 0;   // ms
  double addUser = 0;  // s
};

void MeasureLogins(const fs::path& base, const std::string& user, Figures& figures) {
  CRegFuncSrvr store;
  (void)store.OpenConfig();
  CSDomain domain;
  domain.id = 1;
  if (!store.LoadDomain(domain)) Fail("the domain is missing");
  const bench::DomainServers servers(store, domain, base);
  figures.web =
      bench::ClientTime("web", servers.WebPort(), user, kPassword, kWebRequests, kRuns).cpu;
  figures.sftp =
      bench::ClientTime("logins", servers.SshPort(), user, kPassword, kSshLogins, kRuns).cpu;
}

// Starts the program with its output thrown away; its process id.
pid_t Spawn(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int error = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) Fail("cannot start " + argv[0] + ": " + std::strerror(error));
  return pid;
}

// Seconds from the service's launch until it has started its domains.
double ServiceStart() {
  (void)WriteMachineDword(machine::kGlobal, machine::kServiceRun, 1);
  (void)WriteMachineDword(machine::kGlobal, "sttm", 0);
  const auto start = Clock::now();
  const pid_t pid = Spawn({ServerProgram(), "-service"});
  while (ReadMachineDword(machine::kGlobal, "sttm") == 0) {
    if (Clock::now() - start > kStartWait) Fail("the service did not start");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const double seconds = SecondsSince(start);
  ::kill(pid, SIGTERM);
  int status = 0;
  (void)::waitpid(pid, &status, 0);
  (void)WriteMachineDword(machine::kGlobal, machine::kServiceRun, 0);
  return seconds;
}

// Milliseconds of a reload of the configuration and the first look-up of `user` after it.
double Reload(const std::string& user) {
  CRegFuncSrvr store;
  (void)store.OpenConfig();
  const auto start = Clock::now();
  if (!store.ReloadConfig()) Fail("the reload failed");
  if (store.FindUserId(1, user, false) <= 0) Fail("the user was not found after the reload");
  return SecondsSince(start) * 1000;
}

// Seconds of `kestftpserver -adduser` of the user.
double AddUser(const std::string& user) {
  const std::string command = ServerProgram() + " -adduser bench " + user + " - >/dev/null 2>&1";
  const auto start = Clock::now();
  FILE* in = ::popen(command.c_str(), "w");
  if (in == nullptr) Fail("-adduser did not start");
  std::fprintf(in, "%s\n", kPassword);
  if (::pclose(in) != 0) Fail("-adduser failed for " + user);
  return SecondsSince(start);
}

Figures Measure(const fs::path& base, int count) {
  ::setenv("KEST_HOME", base.c_str(), 1);
  MakeSite(base, count);
  Figures figures;
  figures.users = count;
  MeasureLogins(base, UserName(count), figures);
  std::vector<double> starts;
  std::vector<double> reloads;
  std::vector<double> adds;
  for (int run = 0; run < kProcessRuns; ++run) {
    starts.push_back(ServiceStart());
    reloads.push_back(Reload(UserName(count)));
    adds.push_back(AddUser("added" + std::to_string(run)));
  }
  figures.start = Median(starts);
  figures.reload = Median(reloads);
  figures.addUser = Median(adds);
  return figures;
}

std::vector<int> ParseCounts(const std::string& text) {
  std::vector<int> counts;
  std::istringstream in(text);
  for (std::string item; std::getline(in, item, ',');) {
    const int count = std::atoi(item.c_str());
    if (count < 1) Fail("not a count of users: " + item);
    counts.push_back(count);
  }
  return counts;
}

void Print(const Figures& f, const Figures& first) {
  std::printf("%7d  %8.3f (%6.2f)  %8.3f (%6.2f)  %7.3f (%5.2f)  %8.2f (%6.2f)  %7.3f (%5.2f)\n",
              f.users, f.web, f.web / first.web, f.sftp, f.sftp / first.sftp, f.start,
              f.start / first.start, f.reload, f.reload / first.reload, f.addUser,
              f.addUser / first.addUser);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> counts = {3, 1000, 10000};
  int next = 1;
  if (argc > next + 1 && std::string(argv[next]) == "--users") {
    counts = ParseCounts(argv[next + 1]);
    next += 2;
  }
  const fs::path base =
      bench::MakeBenchFolder(argc > next ? argv[next] : "", "kest-login-scale-bench");
  std::printf("each figure with its ratio to that of %d users\n", counts.front());
  std::printf("%7s  %17s  %17s  %15s  %17s  %15s\n", "users", "web GET+login", "SSH login+stat",
              "service start", "reload+look-up", "-adduser");
  std::printf("%7s  %17s  %17s  %15s  %17s  %15s\n", "", "server CPU, ms", "server CPU, ms", "s",
              "ms", "s");
  Figures first;
  for (const int count : counts) {
    const Figures figures = Measure(base / ("users-" + std::to_string(count)), count);
    if (first.users == 0) first = figures;
    Print(figures, first);
  }
  std::error_code ignored;
  fs::remove_all(base, ignored);
  return 0;
}
