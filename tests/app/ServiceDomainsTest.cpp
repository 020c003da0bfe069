// The service process with real domains: FTP and SSH logins, users added while it runs, host keys
// kept between runs, listeners retried until their port frees, a stop with sessions open, the
// descriptors kept for the process's own files under a flood of idle clients and under handles
// held open, logins while the user records cannot be read, and the uploads a killed server left
// unfinished.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>
#include <vector>

#include "AppTestSupport.h"
#include "FtpTestSupport.h"
#include "common/ServiceHostStatus.h"
#include "platform/DescriptorLimit.h"
#include "platform/PidFile.h"
#include "platform/SiteFolders.h"
#include "platform/UniqueFd.h"
#include "session/ReservedNotes.h"
#include "store/MachineRegistry.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempHome.h"

namespace kest::test::app {
namespace {

using kest::test::ChildProcess;
using kest::test::ProgramRun;
using kest::test::RunProgram;

// The host keys the SSH server at the port offers, sorted; none when it does not answer.
std::vector<std::string> HostKeys(int port) {
  const ProgramRun run =
      RunProgram({"ssh-keyscan", "-T", "10", "-p", std::to_string(port), "127.0.0.1"}, 30s);
  std::vector<std::string> keys;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line[0] != '#') keys.push_back(line);
  }
  std::sort(keys.begin(), keys.end());
  return keys;
}

// The options of OpenSSH's programs logging in by password, once, to the port.
std::vector<std::string> PasswordLogin(const std::string& password, const std::string& program,
                                       const std::string& portOption, int port) {
  return {"sshpass",  "-p",
          password,   program,
          "-F",       "/dev/null",
          "-o",       "BatchMode=no",
          "-o",       "StrictHostKeyChecking=no",
          "-o",       "UserKnownHostsFile=/dev/null",
          "-o",       "PreferredAuthentications=password",
          "-o",       "PubkeyAuthentication=no",
          "-o",       "NumberOfPasswordPrompts=1",
          "-o",       "ConnectTimeout=30",
          portOption, std::to_string(port)};
}

// OpenSSH logging in by password and asking for a command: its output. A login ends at the
// refused channel.
std::string SshLogin(int port, const std::string& user, const std::string& password) {
  std::vector<std::string> command = PasswordLogin(password, "ssh", "-p", port);
  command.insert(command.end(), {"-l", user, "127.0.0.1", "true"});
  const ProgramRun run = RunProgram(command, 60s);
  return run.out + run.err;
}

// OpenSSH's sftp logging in by password and running the batch `commands`.
ProgramRun Sftp(int port, const std::string& user, const std::string& password,
                const std::string& commands) {
  std::vector<std::string> command = PasswordLogin(password, "sftp", "-P", port);
  command.insert(command.end(), {"-b", "-", user + "@127.0.0.1"});
  return RunProgram(command, 60s, commands);
}

class ServiceDomainsTest : public ::testing::Test {
protected:
  ServiceDomainsTest() { ShortenServiceWaits(); }

  // The service, under an open file limit of `descriptors` (soft and hard) when given.
  void Start(const TestDomain& domain, int descriptors = 0) {
    WriteSite({domain});
    (void)WriteMachineDword("Global", "run", 1);
    std::vector<std::string> command{ServerProgram().string(), "-service"};
    if (descriptors > 0) {
      const std::string limit = std::to_string(descriptors);
      command.insert(command.begin(), {"prlimit", "--nofile=" + limit + ":" + limit});
    }
    service_ = std::make_unique<ChildProcess>(command);
    ASSERT_TRUE(WaitUntil([] { return ReadMachineDword("Global", "sttm") != 0; }, 30s))
        << service_->Errors();
  }

  void TearDown() override {
    if (!service_) return;
    service_->Kill(SIGTERM);
    EXPECT_EQ(service_->Wait(40s), 0);
  }

  TestDomain Domain(int ftpPort) const {
    TestDomain domain = MakeDomain(1, "example", home_.path() / "files");
    domain.ftpPort = ftpPort;
    return domain;
  }

  // A domain serving SSH only.
  TestDomain SshDomain(int sshPort) const {
    TestDomain domain = Domain(0);
    domain.ftpOff = true;
    domain.ssh = true;
    domain.sshPort = sshPort;
    return domain;
  }

  // The site of `domain` with the users bob and carol (who has the file "carols.txt"), served
  // under a limit of 256 descriptors once bob logs in.
  void StartForTwoUsers(const TestDomain& domain);
  // Runs the script `script` of this folder with `arguments` until it holds what it could open;
  // `free_` receives the descriptors the service has free then, `opened_` what it opened.
  void Hold(const std::string& script, const std::vector<std::string>& arguments);

  kest::test::TempHome home_;
  std::unique_ptr<ChildProcess> service_;
  pid_t server_ = 0;
  ChildProcess holder_;
  size_t free_ = 0;
  size_t opened_ = 0;
};

TEST_F(ServiceDomainsTest, AUserAddedWhileTheServiceRunsLogsInAfterTheReload) {
  const int port = ReservedPort();
  WriteSite({Domain(port)});
  ASSERT_EQ(RunServer({"-adduser", "example", "early", "first-pw"}).status, 0);
  Start(Domain(port));
  ASSERT_TRUE(WaitUntil([&] { return FtpLogin(port, "early", "first-pw"); }, 20s)) << SystemLog();
  EXPECT_FALSE(FtpLogin(port, "late", "second-pw"));

  const ProgramRun add = RunServer({"-adduser", "example", "late", "second-pw"});
  ASSERT_EQ(add.status, 0) << add.err;
  EXPECT_EQ(ReadMachineDword("Global", "udbr"), 0u) << "the service did not take the flush request";
  const auto added = std::chrono::steady_clock::now();
  // "dbr" makes the service reload in its next reload pass (every seventh pass).
  EXPECT_TRUE(WaitUntil([&] { return FtpLogin(port, "late", "second-pw"); }, 30s)) << SystemLog();
  EXPECT_LT(std::chrono::steady_clock::now() - added, 10s);
  EXPECT_TRUE(FtpLogin(port, "early", "first-pw"));
}

TEST_F(ServiceDomainsTest, OccupiedPortsAreRetriedUntilTheyFree) {
  platform::UniqueFd ftpHolder = Listen(0);
  platform::UniqueFd webHolder = Listen(0);
  const int ftpPort = PortOf(ftpHolder);
  const int webPort = PortOf(webHolder);
  TestDomain domain = Domain(ftpPort);
  domain.https = true;
  domain.httpsPort = webPort;
  Start(domain);
  EXPECT_NE(SystemLog().find("failed... Error - 10048 (Address already in use)"), std::string::npos)
      << SystemLog();
  ftpHolder.Reset();
  // The first retry comes after 31 passes, the next 61 passes later.
  ASSERT_TRUE(WaitUntil([&] { return Connect(ftpPort).valid(); }, 30s)) << SystemLog();
  EXPECT_NE(SystemLog().find("Retrying listen (example) on port " + std::to_string(ftpPort)),
            std::string::npos);
  // The web server failed as well: retrying goes on after the FTP server opened.
  webHolder.Reset();
  EXPECT_TRUE(WaitUntil([&] { return Connect(webPort).valid(); }, 40s)) << SystemLog();
  EXPECT_NE(SystemLog().find("Retrying listen (example) on port " + std::to_string(webPort)),
            std::string::npos);
}

TEST_F(ServiceDomainsTest, AnSshDomainLogsUsersInAndKeepsItsHostKeys) {
  const TestDomain domain = SshDomain(ReservedPort());
  WriteSite({domain});
  ASSERT_EQ(RunServer({"-adduser", "example", "demo", "Demo-Pw1"}).status, 0);
  Start(domain);
  std::vector<std::string> keys;
  ASSERT_TRUE(WaitUntil([&] { return !(keys = HostKeys(domain.sshPort)).empty(); }, 30s))
      << SystemLog();
  // Made at the first start in the certificate folder, readable by the owner only.
  size_t keyFiles = 0;
  for (const auto& entry :
       std::filesystem::directory_iterator(platform::GetSiteFolders().data / "certs")) {
    ++keyFiles;
    EXPECT_EQ(entry.status().permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
        << entry.path();
  }
  EXPECT_GT(keyFiles, 0u);

  const std::string login = SshLogin(domain.sshPort, "demo", "Demo-Pw1");
  EXPECT_NE(login.find("exec request failed on channel 0"), std::string::npos)
      << login << SystemLog();
  const std::string refused = SshLogin(domain.sshPort, "demo", "wrong");
  EXPECT_NE(refused.find("Permission denied"), std::string::npos) << refused;
  EXPECT_EQ(refused.find("exec request failed on channel 0"), std::string::npos) << refused;

  service_->Kill(SIGTERM);
  ASSERT_EQ(service_->Wait(40s), 0) << service_->Errors();
  (void)WriteMachineDword("Global", "sttm", 0);
  Start(domain);
  std::vector<std::string> again;
  ASSERT_TRUE(WaitUntil([&] { return !(again = HostKeys(domain.sshPort)).empty(); }, 30s))
      << SystemLog();
  EXPECT_EQ(again, keys);
}

TEST_F(ServiceDomainsTest, EveryBusySshPortIsRetriedUntilItOpens) {
  platform::UniqueFd holder = Listen(0);
  const int busyPort = PortOf(holder);
  TestDomain domain = SshDomain(ReservedPort());
  domain.sshPorts = std::to_string(domain.sshPort) + "," + std::to_string(busyPort);
  Start(domain);
  // The free port opens at the start; the server keeps retrying the other one.
  ASSERT_TRUE(WaitUntil([&] { return !HostKeys(domain.sshPort).empty(); }, 30s)) << SystemLog();
  holder.Reset();
  EXPECT_TRUE(WaitUntil([&] { return !HostKeys(busyPort).empty(); }, 40s)) << SystemLog();
  EXPECT_NE(SystemLog().find("Retrying listen (example) on port " + std::to_string(domain.sshPort)),
            std::string::npos)
      << SystemLog();
}

TEST_F(ServiceDomainsTest, AnUploadIsAnsweredAfterItsPostTransferCommandEnded) {
  const int port = ReservedPort();
  const std::filesystem::path marker = home_.path() / "command-done";
  TestDomain domain = Domain(port);
  domain.postUploadCommand = "/bin/sh -c 'sleep 2; touch \"" + marker.string() + "\"'";
  WriteSite({domain});
  ASSERT_EQ(RunServer({"-adduser", "example", "bob", "pw"}).status, 0);
  Start(domain);
  const std::filesystem::path upload = home_.path() / "upload.txt";
  std::ofstream(upload) << "data";
  ChildProcess curl({"curl", "-s", "--max-time", "20", "-u", "bob:pw", "-T", upload.string(),
                     "ftp://127.0.0.1:" + std::to_string(port) + "/upload.txt"});
  ASSERT_EQ(curl.Wait(30s), 0) << SystemLog();
  // The servers run, so the session waited for the command before it replied.
  EXPECT_TRUE(std::filesystem::exists(marker));
  EXPECT_TRUE(std::filesystem::exists(home_.path() / "files" / "bob" / "upload.txt"));
}

TEST_F(ServiceDomainsTest, TheServiceStopsWithASessionOpen) {
  const int port = ReservedPort();
  Start(Domain(port));
  platform::UniqueFd client;
  ASSERT_TRUE(WaitUntil([&] { return (client = Connect(port)).valid(); }, 20s));
  char greeting[256];
  ASSERT_GT(::recv(client.get(), greeting, sizeof greeting, 0), 0);
  const auto stopping = std::chrono::steady_clock::now();
  service_->Kill(SIGTERM);
  EXPECT_EQ(service_->Wait(40s), 0) << service_->Errors();
  service_.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, 15s);
  // The session was ended by its own thread: the client sees the connection close.
  char rest[256];
  ssize_t n;
  while ((n = ::recv(client.get(), rest, sizeof rest, 0)) > 0) {
  }
  EXPECT_EQ(n, 0);
}

// Domains 1 to `count`, FTP only, each on a port of its own (port 0).
std::vector<TestDomain> ManyDomains(int count, const std::filesystem::path& root) {
  std::vector<TestDomain> domains;
  for (int i = 1; i <= count; ++i)
    domains.push_back(MakeDomain(static_cast<uint32_t>(i), "d" + std::to_string(i), root));
  return domains;
}

TEST_F(ServiceDomainsTest, AStopDuringTheStartEndsTheStartAndStopsTheDomainsStarted) {
  // 200 domains with a pause of 50 ms after each: 10 s to start them all.
  WriteSite(ManyDomains(200, home_.path() / "files"));
  (void)WriteMachineDword("Global", "run", 1);
  service_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{ServerProgram().string(), "-service"});
  ASSERT_TRUE(WaitUntil(
      [] { return SystemLog().find("Starting domain - d10 ") != std::string::npos; }, 30s))
      << SystemLog();
  const auto stopping = std::chrono::steady_clock::now();
  service_->Kill(SIGTERM);
  EXPECT_EQ(service_->Wait(30s), 0) << service_->Errors();
  service_.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, 5s);
  const std::string log = SystemLog();
  EXPECT_EQ(log.find("Starting domain - d200 "), std::string::npos)
      << "the start went on after the stop";
  const size_t stoppingAt = log.find("Stopping service...");
  ASSERT_NE(stoppingAt, std::string::npos) << log;
  EXPECT_NE(log.find("Stopped service...", stoppingAt), std::string::npos) << log;
}

// Sets the soft open file limit of the process (the hard limit stays 4096).
void SetDescriptorLimit(pid_t pid, size_t soft) {
  ChildProcess change(
      {"prlimit", "--pid", std::to_string(pid), "--nofile=" + std::to_string(soft) + ":4096"});
  ASSERT_EQ(change.Wait(10s), 0) << change.Errors();
}

size_t OpenDescriptors(pid_t pid) {
  const std::filesystem::path folder = "/proc/" + std::to_string(pid) + "/fd";
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(folder),
                                           std::filesystem::directory_iterator()));
}

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST_F(ServiceDomainsTest, DomainsBeyondTheDescriptorLimitWaitWhileTheOthersServe) {
  ::setenv("KEST_TIME_SCALE", "1", 1);
  std::vector<TestDomain> domains = ManyDomains(120, home_.path() / "files");
  domains.front().ftpPort = ReservedPort();
  domains.back().ftpPort = ReservedPort();
  const int firstPort = domains.front().ftpPort;
  const int lastPort = domains.back().ftpPort;
  WriteSite(domains);
  ASSERT_EQ(RunServer({"-adduser", "d1", "bob", "pw"}).status, 0);
  std::filesystem::create_directories(home_.path() / "files" / "bob");
  std::ofstream(home_.path() / "files" / "bob" / "file.txt") << "the file";
  (void)WriteMachineDword("Global", "run", 1);
  service_ = std::make_unique<ChildProcess>(std::vector<std::string>{
      "prlimit", "--nofile=128:4096", ServerProgram().string(), "-service"});
  ASSERT_TRUE(WaitUntil(
      [] { return SystemLog().find("Starting domain - d10 ") != std::string::npos; }, 60s))
      << SystemLog();
  EXPECT_NE(SystemLog().find("Open file limit 4096 (hard limit 4096), raised from 128"),
            std::string::npos)
      << SystemLog();
  // Ten domains on, the limit leaves no room for further listeners beside the reserve (32 and a
  // quarter of the limit), while a session's opens keep room beside the descriptors the process
  // takes for a moment (a registry read, a session that ends).
  constexpr size_t kLimit = 80;
  const pid_t server = platform::LockedPidFileOwner(ServerPidFile());
  SetDescriptorLimit(server, kLimit);
  const std::string limited = ") not started; open file limit " + std::to_string(kLimit);
  ASSERT_TRUE(WaitUntil([&] { return SystemLog().find(limited) != std::string::npos; }, 60s))
      << SystemLog();
  std::string log = SystemLog();
  const size_t leftOut = log.find("Too many open files: domains #");
  ASSERT_NE(leftOut, std::string::npos) << log;
  const std::string line = log.substr(leftOut, log.find('\n', leftOut) - leftOut);
  EXPECT_NE(line.find("-#120 ("), std::string::npos) << line;
  EXPECT_NE(line.find("(hard limit 4096), 52 kept free for sessions; raise it with LimitNOFILE="),
            std::string::npos)
      << line;
  EXPECT_NE(line.find("ulimit -n"), std::string::npos) << line;
  EXPECT_EQ(Occurrences(log, "Too many open files: domains"), 1u) << log;
  EXPECT_EQ(log.find("failed... Error - 10024"), std::string::npos) << log;
  EXPECT_FALSE(Connect(lastPort).valid());

  // The domains started serve: a login and a download.
  EXPECT_TRUE(FtpLogin(firstPort, "bob", "pw")) << SystemLog();
  const ProgramRun download =
      RunProgram({"curl", "-s", "--max-time", "20", "-u", "bob:pw",
                  "ftp://127.0.0.1:" + std::to_string(firstPort) + "/file.txt"},
                 30s);
  EXPECT_EQ(download.out, "the file") << download.err << SystemLog();

  // Out of descriptors altogether: clients wait in the queue, and the listener says so once.
  SetDescriptorLimit(server, OpenDescriptors(server) - 2);
  std::vector<platform::UniqueFd> waiting;
  for (int i = 0; i < 3; ++i) waiting.push_back(Connect(firstPort));
  std::this_thread::sleep_for(5s);
  log = SystemLog();
  EXPECT_EQ(Occurrences(log, "Error on accept() - 10024 (Too many open files)"), 1u) << log;
  EXPECT_NE(log.find("Can't read the value \"run\" of the registry file: Too many open files"),
            std::string::npos)
      << log;
  EXPECT_EQ(service_->Wait(1s), -1) << log << service_->Errors();
  SetDescriptorLimit(server, kLimit);
  for (const platform::UniqueFd& client : waiting) {
    ASSERT_TRUE(client.valid());
    timeval timeout{20, 0};
    ::setsockopt(client.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    EXPECT_TRUE(ReadReply(client.get()).starts_with("220")) << SystemLog();
  }
  EXPECT_TRUE(WaitUntil(
      [] {
        return SystemLog().find(" failed accept(s): Too many open files") != std::string::npos;
      },
      10s))
      << SystemLog();
  waiting.clear();

  // With descriptors back, the retry pass starts the domains left out.
  SetDescriptorLimit(server, 4096);
  EXPECT_TRUE(WaitUntil([&] { return Connect(lastPort).valid(); }, 60s)) << SystemLog();
  service_->Kill(SIGTERM);
  EXPECT_EQ(service_->Wait(30s), 0) << service_->Errors();
  service_.reset();
  EXPECT_NE(SystemLog().find("Stopped service..."), std::string::npos);
}

// The lines of the text that hold `part`.
std::vector<std::string> LinesWith(const std::string& text, const std::string& part) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.find(part) != std::string::npos) lines.push_back(line);
  }
  return lines;
}

TEST_F(ServiceDomainsTest, IdleConnectionsLeaveTheProcessItsOwnDescriptors) {
  TestDomain domain = Domain(ReservedPort());
  domain.https = true;
  domain.httpsPort = ReservedPort();
  domain.ssh = true;
  domain.sshPort = ReservedPort();
  domain.connectionLimit = 200;
  domain.listenBacklog = 200;
  Start(domain, 256);
  ASSERT_TRUE(WaitUntil([&] { return Connect(domain.sshPort).valid(); }, 30s)) << SystemLog();
  const pid_t server = platform::LockedPidFileOwner(ServerPidFile());

  // Idle clients of every listener, more than the limit leaves room for: the process's
  // descriptors run out, or with the reserve the listeners rest before.
  std::vector<platform::UniqueFd> idle;
  for (const auto& [port, count] : {std::pair{domain.sshPort, 100}, std::pair{domain.ftpPort, 20},
                                    std::pair{domain.httpsPort, 20}}) {
    for (int i = 0; i < count; ++i) idle.push_back(Connect(port));
  }
  ASSERT_TRUE(WaitUntil([&] { return OpenDescriptors(server) >= 256 - 40; }, 30s))
      << OpenDescriptors(server) << SystemLog();
  std::this_thread::sleep_for(1s);
  const size_t open = OpenDescriptors(server);
  const auto adding = std::chrono::steady_clock::now();
  const ProgramRun add = RunServer({"-adduser", "example", "late", "second-pw"});
  const auto added = std::chrono::steady_clock::now() - adding;
  ASSERT_EQ(add.status, 0) << add.err;
  // The command returns before its wait runs out only once the service took the request.
  EXPECT_EQ(ReadMachineDword("Global", "udbr"), 0u)
      << "the service did not take the flush request; open descriptors " << open;
  // The reload pass (every seventh, 0.7 s at this time scale) takes the user up meanwhile.
  std::this_thread::sleep_for(2s);
  idle.clear();
  const auto closed = std::chrono::steady_clock::now();
  EXPECT_TRUE(WaitUntil([&] { return FtpLogin(domain.ftpPort, "late", "second-pw"); }, 30s))
      << SystemLog();
  const auto loggedIn = std::chrono::steady_clock::now() - closed;
  std::cout << "open descriptors " << open << ", -adduser took "
            << std::chrono::duration<double>(added).count() << " s, login "
            << std::chrono::duration<double>(loggedIn).count() << " s after the close\n";
  // Only the listeners met the shortage: the store, the registry file and the logs did not.
  for (const std::string& line : LinesWith(SystemLog(), "Too many open files")) {
    EXPECT_TRUE(line.find("Error on accept() - 10024") != std::string::npos ||
                line.find(" failed accept(s): Too many open files") != std::string::npos)
        << line;
  }
}

// An FTP download of the user's (a listing for a folder): what curl got, its errors after it.
std::string FtpGet(int port, const std::string& user, const std::string& password,
                   const std::string& path) {
  const ProgramRun run = RunProgram({"curl", "-sS", "--max-time", "20", "-u", user + ":" + password,
                                     "ftp://127.0.0.1:" + std::to_string(port) + "/" + path},
                                    30s);
  return run.out + run.err;
}

void ServiceDomainsTest::StartForTwoUsers(const TestDomain& domain) {
  WriteSite({domain});
  ASSERT_EQ(RunServer({"-adduser", "example", "bob", "Bob-Pw1"}).status, 0);
  ASSERT_EQ(RunServer({"-adduser", "example", "carol", "Carol-Pw1"}).status, 0);
  std::filesystem::create_directories(home_.path() / "files" / "bob");
  std::filesystem::create_directories(home_.path() / "files" / "carol");
  std::ofstream(home_.path() / "files" / "carol" / "carols.txt") << "carol's file";
  Start(domain, 256);
  ASSERT_TRUE(WaitUntil([&] { return FtpLogin(domain.ftpPort, "bob", "Bob-Pw1"); }, 30s))
      << SystemLog();
  server_ = platform::LockedPidFileOwner(ServerPidFile());
}

void ServiceDomainsTest::Hold(const std::string& script,
                              const std::vector<std::string>& arguments) {
  std::vector<std::string> command{
      "/usr/bin/python3", (std::filesystem::path(KEST_APP_TEST_SOURCE_DIR) / script).string()};
  command.insert(command.end(), arguments.begin(), arguments.end());
  ASSERT_TRUE(holder_.Start(command));
  ASSERT_TRUE(holder_.WaitForOutput("holding", 120s))
      << holder_.Output() << holder_.Errors() << SystemLog();
  std::this_thread::sleep_for(1s);
  free_ = 256 - std::min<size_t>(OpenDescriptors(server_), 256);
  const std::string& held = holder_.Output();
  opened_ = std::stoul(held.substr(held.find("opened ") + 7));
}

// Carol lists her home and downloads her file over FTP.
void ExpectCarolServed(int port) {
  const std::string listing = FtpGet(port, "carol", "Carol-Pw1", "");
  EXPECT_NE(listing.find("carols.txt"), std::string::npos) << listing << SystemLog();
  EXPECT_EQ(FtpGet(port, "carol", "Carol-Pw1", "carols.txt"), "carol's file") << SystemLog();
}

TEST_F(ServiceDomainsTest, HandlesHeldOpenLeaveRoomForNewLoginsAndTheProcessItsOwnDescriptors) {
  TestDomain domain = Domain(ReservedPort());
  domain.ssh = true;
  domain.sshPort = ReservedPort();
  domain.autoBans = true;
  ASSERT_NO_FATAL_FAILURE(StartForTwoUsers(domain));
  std::ofstream(home_.path() / "files" / "bob" / "held.txt") << "held";

  // Two connections of one user, each with as many files and listings open as one may hold:
  // more than the limit leaves room for. The user gets no more than it leaves free above the
  // reserve.
  ASSERT_NO_FATAL_FAILURE(
      Hold("hold_handles.py", {std::to_string(domain.sshPort), "bob", "Bob-Pw1", "2", "64", "64"}));
  const std::string held = holder_.Output();
  EXPECT_GE(free_, opened_) << held;
  // Files refused for the shortage answer "Permission denied", listings "Failure".
  EXPECT_NE(held.find("(Failure,[Errno 13] Permission denied)"), std::string::npos) << held;
  // The refusals of the shortage are logged once.
  EXPECT_EQ(LinesWith(SystemLog(), "Could not open").size(), 1u) << SystemLog();

  const ProgramRun add = RunServer({"-adduser", "example", "late", "Late-Pw1"});
  ASSERT_EQ(add.status, 0) << add.err;
  EXPECT_EQ(ReadMachineDword("Global", "udbr"), 0u)
      << "the service did not take the flush request; free descriptors " << free_;
  const std::string ssh = SshLogin(domain.sshPort, "bob", "Bob-Pw1");
  EXPECT_NE(ssh.find("exec request failed on channel 0"), std::string::npos) << ssh << SystemLog();
  EXPECT_TRUE(FtpLogin(domain.ftpPort, "bob", "Bob-Pw1")) << SystemLog();
  // The reload pass (every seventh, 0.7 s at this time scale) takes the user up meanwhile.
  std::this_thread::sleep_for(2s);
  EXPECT_TRUE(WaitUntil([&] { return FtpLogin(domain.ftpPort, "late", "Late-Pw1"); }, 30s))
      << SystemLog();
  // The new user over SFTP, which asks for its home folder first, and another user's files.
  std::filesystem::create_directories(home_.path() / "files" / "late");
  std::ofstream(home_.path() / "files" / "late" / "lates.txt") << "late's file";
  const ProgramRun sftp = Sftp(domain.sshPort, "late", "Late-Pw1", "ls\n");
  EXPECT_EQ(sftp.status, 0) << sftp.out << sftp.err << SystemLog();
  EXPECT_NE(sftp.out.find("lates.txt"), std::string::npos) << sftp.out << sftp.err;
  ExpectCarolServed(domain.ftpPort);
  holder_.CloseInput();
  EXPECT_EQ(holder_.Wait(30s), 0) << holder_.Errors();
  EXPECT_TRUE(FtpLogin(domain.ftpPort, "late", "Late-Pw1")) << SystemLog();

  const std::string log = SystemLog();
  std::cout << "free descriptors " << free_ << ", " << Occurrences(log, "Error on accept() - 10024")
            << " failed accepts logged; " << held;
  EXPECT_EQ(log.find("IP ban"), std::string::npos) << log;
  EXPECT_EQ(log.find(" blocked"), std::string::npos) << log;
}

TEST_F(ServiceDomainsTest, OneUsersFtpDataListenersLeaveRoomForAnotherUser) {
  TestDomain domain = Domain(ReservedPort());
  domain.connectionLimit = 100;
  domain.listenBacklog = 100;
  ASSERT_NO_FATAL_FAILURE(StartForTwoUsers(domain));

  // One user's sessions, each with a passive listener, until one is refused: the user gets no
  // more than it leaves free above the reserve, and another user is still served.
  ASSERT_NO_FATAL_FAILURE(
      Hold("hold_data_listeners.py", {std::to_string(domain.ftpPort), "bob", "Bob-Pw1", "90"}));
  const std::string held = holder_.Output();
  EXPECT_NE(held.find("refused 1 (550 PASV failed...)"), std::string::npos) << held;
  EXPECT_GE(free_, opened_) << held;
  EXPECT_EQ(LinesWith(SystemLog(), "Could not open a data listener").size(), 1u) << SystemLog();
  ExpectCarolServed(domain.ftpPort);
  holder_.CloseInput();
  EXPECT_EQ(holder_.Wait(30s), 0) << holder_.Errors();
  std::cout << "free descriptors " << free_ << "; " << held;
}

TEST_F(ServiceDomainsTest, WhileTheUserRecordsCannotBeReadOnlyNamesTheyDoNotKnowCountNoFailures) {
  TestDomain domain = Domain(ReservedPort());
  domain.autoBans = true;
  WriteSite({domain});
  ASSERT_EQ(RunServer({"-adduser", "example", "bob", "Bob-Pw1"}).status, 0);
  Start(domain);
  ASSERT_TRUE(WaitUntil([&] { return FtpLogin(domain.ftpPort, "bob", "Bob-Pw1"); }, 20s))
      << SystemLog();

  // The configuration file turns into a folder: the service's reloads fail.
  const std::filesystem::path config = OpenStore()->ConfigFilePath();
  const std::filesystem::path aside = home_.path() / "config.aside";
  const auto unreadable = [&] {
    const size_t before = Occurrences(SystemLog(), "error=21, Is a directory");
    std::filesystem::rename(config, aside);
    std::filesystem::create_directory(config);
    return WaitUntil([&] { return Occurrences(SystemLog(), "error=21, Is a directory") > before; },
                     30s);
  };
  ASSERT_TRUE(unreadable()) << SystemLog();
  // A name the records kept do not know may be a user added meanwhile: not judged.
  for (int i = 0; i < 8; ++i) EXPECT_FALSE(FtpLogin(domain.ftpPort, "late", "Late-Pw1"));
  EXPECT_TRUE(FtpLogin(domain.ftpPort, "bob", "Bob-Pw1")) << SystemLog();
  EXPECT_EQ(SystemLog().find("IP ban"), std::string::npos) << SystemLog();
  EXPECT_EQ(Occurrences(SystemLog(), "Login not judged: the user records could not be read again"),
            8u)
      << SystemLog();

  // Readable again, the next pass takes the user up.
  std::filesystem::remove(config);
  std::filesystem::rename(aside, config);
  ASSERT_EQ(RunServer({"-adduser", "example", "late", "Late-Pw1"}).status, 0);
  std::this_thread::sleep_for(2s);
  EXPECT_TRUE(WaitUntil([&] { return FtpLogin(domain.ftpPort, "late", "Late-Pw1"); }, 30s))
      << SystemLog();
  EXPECT_EQ(SystemLog().find("IP ban"), std::string::npos) << SystemLog();

  // Wrong passwords of a user the records kept know count as ever: the fifth bans.
  ASSERT_TRUE(unreadable()) << SystemLog();
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(FtpLogin(domain.ftpPort, "bob", "wrong"));
  // The line may come a moment after the refused client has gone.
  EXPECT_TRUE(WaitUntil(
      [] {
        return SystemLog().find("Temporary IP ban due to multiple log in failures") !=
               std::string::npos;
      },
      10s))
      << SystemLog();
  EXPECT_FALSE(FtpLogin(domain.ftpPort, "bob", "Bob-Pw1"));
  std::filesystem::remove(config);
  std::filesystem::rename(aside, config);
}

// The upload temporaries in a folder that hold bytes.
std::vector<std::filesystem::path> UploadTemporaries(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> found;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (session::IsReservedName(entry.path().filename().string()) && entry.is_regular_file() &&
        entry.file_size() > 0) {
      found.push_back(entry.path());
    }
  }
  return found;
}

// The notes of unfinished uploads in the site's data folder.
size_t UploadNotes() {
  const std::filesystem::path notes = platform::GetSiteFolders().data / "uploads";
  if (!std::filesystem::exists(notes)) return 0;
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(notes),
                                           std::filesystem::directory_iterator()));
}

std::string Contents(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string WebUrl(int port, const std::string& path) {
  return "https://127.0.0.1:" + std::to_string(port) + "/" + path;
}

// curl's PUT over HTTPS of what it reads from its standard input, sent as it comes; it prints the
// status.
std::vector<std::string> WebUpload(int port, const std::string& login, const std::string& path) {
  return {"curl", "-sS", "-k", "--max-time", "120",       "-H", "Expect:",      "-u",
          login,  "-T",  "-",  "-o",         "/dev/null", "-w", "%{http_code}", WebUrl(port, path)};
}

// A request of curl's over HTTPS with the further arguments: what it got, its errors after it.
std::string WebRequest(int port, const std::string& login, const std::string& path,
                       const std::vector<std::string>& arguments = {}) {
  std::vector<std::string> command{"curl", "-sS", "-k", "--max-time", "30", "-u", login};
  command.insert(command.end(), arguments.begin(), arguments.end());
  command.push_back(WebUrl(port, path));
  const ProgramRun run = RunProgram(command, 60s);
  return run.out + run.err;
}

// A server killed while web uploads run leaves their temporary files, in a home inside the
// domain's folder and in one outside it. The next start removes them before a domain serves, and
// nothing else: the file one was to replace, and a user's own file of a name like theirs, stay.
// It puts back what changes of the killed server had set aside.
TEST_F(ServiceDomainsTest, WhatAKilledServerLeftUnfinishedIsSettledAtTheNextStart) {
  kest::test::ftp::InstallCertificate();
  TestDomain domain = Domain(0);
  domain.ftpOff = true;
  domain.https = true;
  domain.httpsPort = ReservedPort();
  domain.certificate = "localhost";
  const std::filesystem::path inside = home_.path() / "files" / "bob";
  const std::filesystem::path outside = home_.path() / "outside" / "carol";
  std::filesystem::create_directories(inside);
  std::filesystem::create_directories(outside);
  std::ofstream(inside / "t.bin") << "the old t.bin";
  std::ofstream(inside / ".kest-upload-notes.txt") << "bob's notes";
  WriteSite({domain});
  ASSERT_EQ(RunServer({"-adduser", "example", "bob", "Bob-Pw1"}).status, 0);
  ASSERT_EQ(RunServer({"-adduser", "example", "carol", "Carol-Pw1", outside.string()}).status, 0);
  Start(domain);
  const pid_t killed = service_->Pid();
  const std::string part(256 * 1024, 'x');
  ChildProcess bob(WebUpload(domain.httpsPort, "bob:Bob-Pw1", "t.bin"));
  ChildProcess carol(WebUpload(domain.httpsPort, "carol:Carol-Pw1", "new.bin"));
  bob.Write(part);
  carol.Write(part);
  ASSERT_TRUE(WaitUntil(
      [&] {
        return UploadTemporaries(inside).size() == 1 && UploadTemporaries(outside).size() == 1;
      },
      30s))
      << bob.Errors() << carol.Errors() << SystemLog();
  EXPECT_EQ(UploadNotes(), 2u);
  service_->Kill(SIGKILL);
  ASSERT_EQ(service_->Wait(30s), 128 + SIGKILL);
  const std::filesystem::path busSocket =
      platform::GetSiteFolders().runtime / ("bus-" + std::to_string(killed) + ".sock");
  EXPECT_TRUE(std::filesystem::exists(busSocket));

  // Two entries a change of the killed server had set aside: one goes back under its name; the
  // other's name was taken since, so it stays where it lies, noted for a later start, and the log
  // says where.
  std::ofstream(inside / "back.txt") << "back";
  std::filesystem::create_directory(inside / "kept");
  std::vector<std::string> aside;
  platform::FolderFd folder;
  ASSERT_EQ(platform::FolderFd::Open(inside.string(), folder), 0);
  for (const char* name : {"back.txt", "kept"}) {
    session::ReservedNote note;
    aside.push_back(session::NewReservedName());
    ASSERT_EQ(note.WriteSetAside(folder, aside.back(), name), 0);
    std::filesystem::rename(inside / name, inside / aside.back());
    note.Leave();
  }
  std::filesystem::create_directory(inside / "kept");

  (void)WriteMachineDword("Global", "sttm", 0);
  Start(domain);
  EXPECT_EQ(Contents(inside / "back.txt"), "back");
  EXPECT_FALSE(std::filesystem::exists(inside / aside[0]));
  EXPECT_TRUE(std::filesystem::is_directory(inside / aside[1]));
  EXPECT_TRUE(UploadTemporaries(inside).empty());
  EXPECT_TRUE(UploadTemporaries(outside).empty());
  EXPECT_EQ(UploadNotes(), 1u);
  EXPECT_EQ(Contents(inside / "t.bin"), "the old t.bin");
  EXPECT_FALSE(std::filesystem::exists(outside / "new.bin"));
  EXPECT_FALSE(std::filesystem::exists(busSocket));
  const std::string log = SystemLog();
  const size_t restart = log.rfind("Starting service...");
  const size_t removed = log.find("Removed 2 unfinished upload(s) of an earlier run", restart);
  const size_t started = log.find("Starting domain - example ", restart);
  const size_t putBack =
      log.find("Put back 1 entr(y/ies) an unfinished change of an earlier run set aside", restart);
  const size_t kept = log.find("Kept '" + (std::filesystem::canonical(inside) / aside[1]).string() +
                                   "' out of reach: its name 'kept' is taken",
                               restart);
  EXPECT_NE(started, std::string::npos) << log;
  EXPECT_LT(removed, started) << log;
  EXPECT_LT(putBack, started) << log;
  EXPECT_LT(kept, started) << log;

  // A user's own file of such a name is an ordinary one.
  EXPECT_NE(WebRequest(domain.httpsPort, "bob:Bob-Pw1", "").find(".kest-upload-notes.txt"),
            std::string::npos);
  EXPECT_EQ(WebRequest(domain.httpsPort, "bob:Bob-Pw1", ".kest-upload-notes.txt"), "bob's notes");
  EXPECT_EQ(WebRequest(domain.httpsPort, "bob:Bob-Pw1", ".kest-upload-notes.txt",
                       {"-X", "DELETE", "-o", "/dev/null", "-w", "%{http_code}"}),
            "200");
  EXPECT_FALSE(std::filesystem::exists(inside / ".kest-upload-notes.txt"));
}

// Domains over one folder start one after another: an upload through the first, begun while the
// later ones start, is no earlier run's and ends whole.
TEST_F(ServiceDomainsTest, AnUploadBegunWhileLaterDomainsOverItsFolderStartEndsWhole) {
  kest::test::ftp::InstallCertificate();
  // 200 domains with a pause of 50 ms after each: 10 s to start them all.
  std::vector<TestDomain> domains = ManyDomains(200, home_.path() / "files");
  TestDomain& first = domains.front();
  first.https = true;
  first.httpsPort = ReservedPort();
  first.certificate = "localhost";
  WriteSite(domains);
  ASSERT_EQ(RunServer({"-adduser", "d1", "bob", "Bob-Pw1"}).status, 0);
  const std::filesystem::path folder = home_.path() / "files" / "bob";
  std::filesystem::create_directories(folder);
  (void)WriteMachineDword("Global", "run", 1);
  service_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{ServerProgram().string(), "-service"});
  ASSERT_TRUE(WaitUntil([&] { return Connect(first.httpsPort).valid(); }, 30s)) << SystemLog();
  const std::string part(256 * 1024, 'a');
  const std::string rest(256 * 1024, 'b');
  ChildProcess upload(WebUpload(first.httpsPort, "bob:Bob-Pw1", "up.bin"));
  upload.Write(part);
  ASSERT_TRUE(WaitUntil([&] { return UploadTemporaries(folder).size() == 1; }, 30s))
      << upload.Errors() << SystemLog();
  ASSERT_EQ(SystemLog().find("Starting domain - d200 "), std::string::npos)
      << "the start ended before the upload began";
  ASSERT_TRUE(WaitUntil([] { return ReadMachineDword("Global", "sttm") != 0; }, 60s))
      << SystemLog();
  upload.Write(rest);
  upload.CloseInput();
  ASSERT_EQ(upload.Wait(60s), 0) << upload.Errors();
  EXPECT_EQ(upload.Output(), "201");
  EXPECT_TRUE(Contents(folder / "up.bin") == part + rest);
  EXPECT_TRUE(UploadTemporaries(folder).empty());
  EXPECT_EQ(UploadNotes(), 0u);
  EXPECT_EQ(SystemLog().find("unfinished upload"), std::string::npos) << SystemLog();
}

}  // namespace
}  // namespace kest::test::app
