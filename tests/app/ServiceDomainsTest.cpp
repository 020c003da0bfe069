// The service process with real domains: FTP logins, users added while it runs,
// listeners retried until their port frees, and a stop with sessions open.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "ChildProcess.h"
#include "common/MachineRegistry.h"
#include "platform/UniqueFd.h"
#include "tests/support/TempHome.h"

namespace kest::test::app {
namespace {

using kest::test::tls::ChildProcess;

// A listening socket on 127.0.0.1 at `port` (0: a free one).
platform::UniqueFd Listen(int port) {
  platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd.get(), 4) != 0) {
    return {};
  }
  return fd;
}

int PortOf(const platform::UniqueFd& fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

int FreePort() { return PortOf(Listen(0)); }

platform::UniqueFd Connect(int port) {
  platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return {};
  return fd;
}

// The last line of the next reply ("230 ..."), empty when the connection ends first.
std::string ReadReply(int fd) {
  std::string pending;
  char buffer[512];
  for (;;) {
    size_t end;
    while ((end = pending.find("\r\n")) != std::string::npos) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 2);
      if (line.size() >= 4 && line[3] == ' ') return line;
    }
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return {};
    pending.append(buffer, static_cast<size_t>(n));
  }
}

// True when the server accepts the user's login ("230").
bool FtpLogin(int port, const std::string& user, const std::string& password) {
  const platform::UniqueFd fd = Connect(port);
  if (!fd.valid()) return false;
  timeval timeout{10, 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  if (!ReadReply(fd.get()).starts_with("220")) return false;
  const std::string userLine = "USER " + user + "\r\n";
  (void)::send(fd.get(), userLine.data(), userLine.size(), MSG_NOSIGNAL);
  if (!ReadReply(fd.get()).starts_with("331")) return false;
  const std::string passLine = "PASS " + password + "\r\n";
  (void)::send(fd.get(), passLine.data(), passLine.size(), MSG_NOSIGNAL);
  return ReadReply(fd.get()).starts_with("230");
}

class ServiceDomainsTest : public ::testing::Test {
protected:
  void Start(const TestDomain& domain) {
    WriteSite({domain});
    (void)WriteMachineDword("Global", "run", 1);
    service_ = std::make_unique<ChildProcess>(std::vector<std::string>{ServerProgram().string(), "-service"});
    ASSERT_TRUE(WaitUntil([] { return ReadMachineDword("Global", "sttm") != 0; }, 30s)) << service_->Errors();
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

  kest::test::TempHome home_;
  std::unique_ptr<ChildProcess> service_;
};

TEST_F(ServiceDomainsTest, AUserAddedWhileTheServiceRunsLogsInAfterTheReload) {
  const int port = FreePort();
  WriteSite({Domain(port)});
  ASSERT_EQ(RunServer({"-adduser", "example", "early", "first-pw"}).status, 0);
  Start(Domain(port));
  ASSERT_TRUE(WaitUntil([&] { return FtpLogin(port, "early", "first-pw"); }, 20s)) << SystemLog();
  EXPECT_FALSE(FtpLogin(port, "late", "second-pw"));

  const ProgramRun add = RunServer({"-adduser", "example", "late", "second-pw"});
  ASSERT_EQ(add.status, 0) << add.err;
  EXPECT_EQ(ReadMachineDword("Global", "udbr"), 0u) << "the service did not take the flush request";
  const auto added = std::chrono::steady_clock::now();
  // "dbr" makes the service reload in its next reload pass (every seventh pass of two seconds).
  EXPECT_TRUE(WaitUntil([&] { return FtpLogin(port, "late", "second-pw"); }, 30s)) << SystemLog();
  EXPECT_LT(std::chrono::steady_clock::now() - added, 20s);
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
  std::this_thread::sleep_for(3s);
  ftpHolder.Reset();
  // The first retry comes after about 31 passes of two seconds.
  ASSERT_TRUE(WaitUntil([&] { return Connect(ftpPort).valid(); }, 100s)) << SystemLog();
  EXPECT_NE(SystemLog().find("Retrying listen (example) on port " + std::to_string(ftpPort)), std::string::npos);
  // The web server failed as well: retrying goes on after the FTP server opened.
  webHolder.Reset();
  EXPECT_TRUE(WaitUntil([&] { return Connect(webPort).valid(); }, 160s)) << SystemLog();
  EXPECT_NE(SystemLog().find("Retrying listen (example) on port " + std::to_string(webPort)), std::string::npos);
}

TEST_F(ServiceDomainsTest, TheServiceStopsWithASessionOpen) {
  const int port = FreePort();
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

}  // namespace
}  // namespace kest::test::app
