// kestsvc in the foreground with the real server program: FTP with TLS and HTTPS to curl, a
// restart after the server is killed, and a stop of both on SIGTERM.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "AppTestSupport.h"
#include "common/ServiceHostStatus.h"
#include "store/MachineRegistry.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempHome.h"

namespace kest::test::app {
namespace {

using kest::test::ChildProcess;
using kest::test::ProcessEnded;

// Signal 0 delivers nothing and just tests whether the process id exists. A process that has ended
// but was not yet reaped by its parent still counts as existing.
bool ProcessGone(pid_t pid) {
  return ::kill(pid, 0) != 0;
}

// curl's output for the URL as the user, or nothing when curl failed.
std::optional<std::string> Curl(const std::vector<std::string>& options, const std::string& url) {
  // -k accepts the certificate made for the test. curl gives up after 15 seconds, well within the
  // 30 that Wait allows.
  std::vector<std::string> argv = {"curl", "-s", "-k", "--max-time", "15"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(url);
  ChildProcess curl(argv);
  if (curl.Wait(30s) != 0) return std::nullopt;
  return curl.Output();
}

// Sets up a site with one domain that offers FTP and HTTPS on reserved ports, a user bob, a
// certificate and one file to fetch. Starting kestsvc is left to each test.
class KestsvcServerTest : public ::testing::Test {
protected:
  void SetUp() override {
    ShortenServiceWaits();
    ftpPort_ = ReservedPort();
    webPort_ = ReservedPort();
    TestDomain domain = MakeDomain(1, "example", home_.path() / "files");
    domain.ftpPort = ftpPort_;
    domain.https = true;
    domain.httpsPort = webPort_;
    domain.certificate = "localhost";
    WriteSite({domain});
    // The first start of the server program names it as the program of the service ("exe").
    ASSERT_EQ(RunServer({"-adduser", "example", "bob", "-"}, "bob-secret\n").status, 0);
    ChildProcess certificate({(kest::test::BinFolder() / "kestmkcert").string(), "localhost"});
    ASSERT_EQ(certificate.Wait(60s), 0) << certificate.Errors();
    // Opening a stream creates no folders, so bob must have been added first for his folder to be
    // there.
    std::ofstream(home_.path() / "files" / "bob" / "hello.txt") << "hello from the server\n";
  }

  pid_t ServerPid() const {
    // Gives 0 when there is no status. Tests check for that before using the id, because kill()
    // with 0 would signal the test's own process group.
    const std::optional<ServiceHostStatus> status = ReadServiceHostStatus();
    return status ? status->serverPid : 0;
  }

  // The FTP listing over AUTH TLS and the file over HTTPS, both as bob.
  bool Serves() const {
    const std::string user = "bob:bob-secret";
    const std::optional<std::string> listing =
        Curl({"--ssl-reqd", "-u", user}, "ftp://127.0.0.1:" + std::to_string(ftpPort_) + "/");
    const std::optional<std::string> file =
        Curl({"-u", user}, "https://127.0.0.1:" + std::to_string(webPort_) + "/hello.txt");
    return listing && listing->find("hello.txt") != std::string::npos && file &&
           *file == "hello from the server\n";
  }

  kest::test::TempHome home_;
  int ftpPort_ = 0;
  int webPort_ = 0;
};

TEST_F(KestsvcServerTest, ServesRestartsAfterAKillAndStopsOnSigterm) {
  ChildProcess host({(kest::test::BinFolder() / "kestsvc").string()});
  ASSERT_TRUE(WaitUntil([] { return ReadMachineDword("Global", "sttm") != 0; }, 30s))
      << host.Errors();
  // A start time does not yet mean that the ports answer, so the transfers are repeated until both
  // succeed.
  ASSERT_TRUE(WaitUntil([&] { return Serves(); }, 20s)) << SystemLog();
  const pid_t first = ServerPid();
  ASSERT_NE(first, 0);
  const uint32_t firstStart = ReadMachineDword("Global", "sttm");

  ASSERT_EQ(::kill(first, SIGKILL), 0);
  // A later start time than the first shows that a new server has started, not that the old value
  // is still being read.
  ASSERT_TRUE(WaitUntil([&] { return ReadMachineDword("Global", "sttm") > firstStart; }, 60s))
      << host.Errors();
  const pid_t second = ServerPid();
  EXPECT_NE(second, first);
  EXPECT_TRUE(WaitUntil([&] { return Serves(); }, 20s)) << SystemLog();

  const auto stopping = std::chrono::steady_clock::now();
  host.Kill(SIGTERM);
  EXPECT_EQ(host.Wait(45s), 0) << host.Errors();
  // Wait allows 45 seconds so that a slow stop still ends with an exit code; the limit actually
  // required is 15.
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, 15s);
  EXPECT_TRUE(ProcessGone(second));
  EXPECT_EQ(ReadMachineDword("Global", "run"), 0u);
  EXPECT_NE(SystemLog().find("Stopped service..."), std::string::npos);
}

TEST_F(KestsvcServerTest, AStartingHostStopsTheServerAKilledHostLeftAndServesItself) {
  // Held by pointer so that it can be destroyed before the second host starts.
  auto killed = std::make_unique<ChildProcess>(
      std::vector<std::string>{(kest::test::BinFolder() / "kestsvc").string()});
  ASSERT_TRUE(WaitUntil([] { return ReadMachineDword("Global", "sttm") != 0; }, 30s))
      << killed->Errors();
  ASSERT_TRUE(WaitUntil([&] { return Serves(); }, 20s)) << SystemLog();
  const pid_t orphan = ServerPid();
  ASSERT_NE(orphan, 0);
  // SIGKILL cannot be handled, so the host has no chance to stop its server first.
  killed->Kill(SIGKILL);
  EXPECT_NE(killed->Wait(10s), -1);
  killed.reset();
  // Without a surviving server the rest of the test would prove nothing.
  ASSERT_FALSE(ProcessGone(orphan)) << "the server ended with its host";

  ChildProcess host({(kest::test::BinFolder() / "kestsvc").string()});
  EXPECT_TRUE(
      host.WaitForErrors("still runs without its host (pid " + std::to_string(orphan) + ")", 10s))
      << host.Errors();
  EXPECT_TRUE(WaitUntil([&] { return ProcessEnded(orphan); }, 10s));
  // The id is 0 while no server is recorded, so both conditions are needed. This wait comes before
  // Serves() because the orphan used the same ports and its answers would look the same.
  ASSERT_TRUE(WaitUntil([&] { return ServerPid() != 0 && ServerPid() != orphan; }, 20s))
      << host.Errors();
  EXPECT_TRUE(WaitUntil([&] { return Serves(); }, 20s)) << SystemLog();
  EXPECT_EQ(SystemLog().find("Error - 10048"), std::string::npos) << SystemLog();
  host.Kill(SIGTERM);
  EXPECT_EQ(host.Wait(45s), 0) << host.Errors();
}

}  // namespace
}  // namespace kest::test::app
