// The service process with real domains: FTP logins, users added while it runs,
// listeners retried until their port frees, and a stop with sessions open.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "AppTestSupport.h"
#include "common/MachineRegistry.h"
#include "platform/UniqueFd.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempHome.h"

namespace kest::test::app {
namespace {

using kest::test::ChildProcess;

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

TEST_F(ServiceDomainsTest, AnUploadIsAnsweredAfterItsPostTransferCommandEnded) {
  const int port = FreePort();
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
