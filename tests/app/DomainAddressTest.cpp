// The domain address "::" in the service process: FTP, implicit FTPS, HTTPS and SSH each listen on
// the IPv6 loopback address ::1, which takes no IPv4 clients; listed beside "0.0.0.0" on the same
// ports, both bind and IPv4 clients come in through "0.0.0.0".
#include <signal.h>

#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "AppTestSupport.h"
#include "FtpTestSupport.h"
#include "store/MachineRegistry.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempHome.h"

namespace kest::test::app {
namespace {

using kest::test::ChildProcess;
using kest::test::ProgramRun;
using kest::test::RunProgram;

const std::string kPassword = "bob-secret";

// The local addresses of the listening TCP sockets on `port` as `ss` shows them.
std::multiset<std::string> ListeningOn(int port) {
  const ProgramRun run = RunProgram({"ss", "-ltnH", "sport = :" + std::to_string(port)}, 30s);
  std::multiset<std::string> found;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string state, received, sent, local;
    if (fields >> state >> received >> sent >> local)
      found.insert(local.substr(0, local.rfind(':')));
  }
  return found;
}

std::string UrlHost(const std::string& address) {
  return address.find(':') == std::string::npos ? address : "[" + address + "]";
}

// curl with the arguments: its exit status and its output.
ProgramRun Curl(std::vector<std::string> args) {
  args.insert(args.begin(), {"curl", "-s", "-S", "--max-time", "30"});
  return RunProgram(args, 60s);
}

class DomainAddressTest : public ::testing::Test {
protected:
  DomainAddressTest() { ShortenServiceWaits(); }

  void TearDown() override { Stop(); }

  // The service with a domain serving FTP, HTTPS and SSH and one serving implicit FTPS, both on
  // `address`, each with the user "bob".
  void Start(const std::string& address) {
    TestDomain plain = MakeDomain(1, "example", home_.path() / "files");
    plain.address = address;
    plain.ftpPort = ftpPort_;
    plain.https = true;
    plain.httpsPort = httpsPort_;
    plain.ssh = true;
    plain.sshPort = sshPort_;
    plain.certificate = "localhost";
    TestDomain secure = MakeDomain(2, "example-ftps", home_.path() / "files");
    secure.address = address;
    secure.ftpPort = ftpsPort_;
    secure.implicitTls = true;
    secure.certificate = "localhost";
    WriteSite({plain, secure});
    for (const char* name : {"example", "example-ftps"})
      ASSERT_EQ(RunServer({"-adduser", name, "bob", "-"}, kPassword + "\n").status, 0);
    (void)WriteMachineDword("Global", "run", 1);
    service_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{ServerProgram().string(), "-service"});
    ASSERT_TRUE(WaitUntil([] { return ReadMachineDword("Global", "sttm") != 0; }, 60s))
        << service_->Errors();
  }

  void Stop() {
    if (!service_) return;
    service_->Kill(SIGTERM);
    EXPECT_EQ(service_->Wait(40s), 0);
    service_.reset();
    (void)WriteMachineDword("Global", "run", 0);
    (void)WriteMachineDword("Global", "sttm", 0);
  }

  // Whether each protocol answers a client that comes to `client`: as `serves` says.
  void ExpectEveryProtocolServes(const std::string& client, bool serves) {
    const std::string host = UrlHost(client);
    const std::string login = "bob:" + kPassword;
    const ProgramRun ftp =
        Curl({"-u", login, "ftp://" + host + ":" + std::to_string(ftpPort_) + "/"});
    EXPECT_EQ(ftp.status == 0, serves) << "FTP: " << ftp.err;
    const ProgramRun ftps =
        Curl({"-k", "-u", login, "ftps://" + host + ":" + std::to_string(ftpsPort_) + "/"});
    EXPECT_EQ(ftps.status == 0, serves) << "implicit FTPS: " << ftps.err;
    const ProgramRun https = Curl({"-k", "-o", "/dev/null", "-w", "%{http_code}",
                                   "https://" + host + ":" + std::to_string(httpsPort_) + "/"});
    EXPECT_EQ(https.status == 0 && https.out != "000", serves) << "HTTPS: " << https.err;
    const ProgramRun ssh =
        RunProgram({"ssh-keyscan", "-T", "20", "-p", std::to_string(sshPort_), client}, 60s);
    EXPECT_EQ(!ssh.out.empty(), serves) << "SSH: " << ssh.err;
  }

  kest::test::TempHome home_;
  const int ftpPort_ = ReservedPort();
  const int ftpsPort_ = ReservedPort();
  const int httpsPort_ = ReservedPort();
  const int sshPort_ = ReservedPort();
  std::unique_ptr<ChildProcess> service_;
};

TEST_F(DomainAddressTest, TheUnspecifiedIPv6AddressServesTheIPv6LoopbackBesideTheIPv4OnesListed) {
  kest::test::ftp::InstallCertificate();
  struct Case {
    const char* address;
    std::multiset<std::string> listening;
    std::set<std::string> served;
  };
  const Case cases[] = {
      {"::", {"[::1]"}, {"::1"}},
      {"::, 0.0.0.0", {"[::1]", "0.0.0.0"}, {"127.0.0.1", "::1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    Start(c.address);
    for (const int port : {ftpPort_, ftpsPort_, httpsPort_, sshPort_}) {
      SCOPED_TRACE(port);
      EXPECT_TRUE(WaitUntil([&] { return ListeningOn(port) == c.listening; }, 30s)) << SystemLog();
    }
    for (const char* client : {"127.0.0.1", "::1"}) {
      SCOPED_TRACE(client);
      ExpectEveryProtocolServes(client, c.served.contains(client));
    }
    Stop();
  }
  EXPECT_EQ(SystemLog().find("failed..."), std::string::npos) << SystemLog();
}

}  // namespace
}  // namespace kest::test::app
