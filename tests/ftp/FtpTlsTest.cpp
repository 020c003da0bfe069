/*
 * Runs a live server through its TLS paths: AUTH on a plain connection, TLS from the first byte, a
 * return to a clear control channel, and a domain that demands TLS. The fixture gives each test
 * its own site with one user; a test changes the domain settings it needs, calls Start, and only
 * then points a client at the port. The clients are a Python script, curl, openssl, lftp and a raw
 * control connection, so several TLS stacks meet the same server. Checks are made on the replies
 * the client saw and, for some handshakes, on the server's log.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "FtpTestSupport.h"
#include "tests/support/ChildProcess.h"

namespace kest::test::ftp {
namespace {

using namespace std::chrono_literals;

bool Holds(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

// SetUp makes the home folder before it adds the account, and leaves the server stopped so that
// each test can still change the domain.
class FtpTlsTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::filesystem::create_directories(site.Root() / "alice");
    site.AddUser("alice", "Secret1", (site.Root() / "alice").string() + "/", true,
                 {(site.Root() / "alice").string() + "/,RWAD-LCRI"});
  }

  // The scheme decides when curl starts TLS: with "ftps" at once on connecting, with "ftp" only
  // after an AUTH command. Call it after Start, since it reads the site's port at that moment.
  std::string Url(const char* scheme) const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(site.Port()) + "/";
  }

  FtpSite site;
};

TEST_F(FtpTlsTest, PythonAuthTlsProtPAndCcc) {
  site.Start();
  // The steps share one session. AUTH is sent a second time while TLS is active, to get the 503,
  // and pwd runs on both sides of ccc to show that the login and the folder outlive the switch
  // back to clear text.
  const ProgramRun run = RunPythonClient({std::to_string(site.Port()), "tls", "login:alice:Secret1",
                                          "prot_p", "cmd:AUTH TLS", "pwd", "ccc", "pwd", "quit"});
  // The whole output is compared, so a reply too many or too few fails the test as well as a wrong
  // one.
  EXPECT_EQ(run.out,
            "welcome 220 Kest FTP Server 1.0-test\n"
            "auth 234 SSL/TLS enabled... start negotiation\n"
            "login 230-Logged on|230 \n"
            "prot 200 PROT command OK.  Using private data connection.\n"
            "error 503 AUTH: TLS is already active\n"
            "pwd /\n"
            "ccc 200 Command channel is now clear text...\n"
            "pwd /\n"
            "quit 221-\n221 Goodbye\n")
      << run.err;
  EXPECT_TRUE(site.WaitForLog("[127.0.0.1] TLSv1"));
}

TEST_F(FtpTlsTest, ProtNeedsTlsAndProtCChoosesClearData) {
  site.Start();
  FtpControl control(site.Port());
  (void)control.ReadReply();
  // The login stays in clear on purpose: the PROT P below must meet a session without TLS.
  ASSERT_EQ(control.Login("alice", "Secret1"), "230-Logged on\r\n230 \r\n");
  EXPECT_EQ(control.Command("PBSZ 0"), "200 PBSZ set to 0\r\n");
  EXPECT_EQ(control.Command("PBSZ"), "501 PBSZ: Invalid parameter...\r\n");
  // Private data needs a TLS control connection and gets 504 here, while PROT C asks for nothing
  // secret and is accepted. Its lower case shows that neither the command nor its argument depends
  // on case.
  EXPECT_EQ(control.Command("PROT P"), "504 AUTH: Security not enabled\r\n");
  EXPECT_EQ(control.Command("prot c"), "200 PROT command OK.  Using clear data connection.\r\n");
  EXPECT_EQ(control.Command("SYST"), "215 UNIX Type: L8\r\n");
  EXPECT_EQ(control.Command("CLNT curl"), "200 CLNT command successful\r\n");
  EXPECT_EQ(control.Command("CLNT"), "501 CLNT: Invalid parameter...\r\n");
  EXPECT_EQ(control.Command("REIN"), "502 Command not supported\r\n");
  EXPECT_EQ(control.Command("ACCT x"), "502 Command not supported\r\n");
}

TEST_F(FtpTlsTest, CurlFallsBackFromAuthSslToAuthTls) {
  site.Start();
  // curl tries AUTH SSL before AUTH TLS, so the 500 to the first must leave the connection usable
  // for the second. --ssl-reqd stops curl from carrying on in clear, and -k accepts a certificate
  // it cannot verify. The -v trace goes to stderr, hence the checks on run.err.
  const ProgramRun run = RunProgram({"curl", "-sS", "-v", "--ssl-reqd", "-k", "--max-time", "30",
                                     "-u", "alice:Secret1", "-Q", "NOOP", Url("ftp")});
  EXPECT_TRUE(Holds(run.err, "AUTH SSL")) << run.err;
  EXPECT_TRUE(Holds(run.err, "500 SSLv3 disabled (try AUTH TLS)...")) << run.err;
  EXPECT_TRUE(Holds(run.err, "234 SSL/TLS enabled... start negotiation")) << run.err;
  EXPECT_TRUE(Holds(run.err, "230 ")) << run.err;
  EXPECT_TRUE(Holds(run.err, "200 NOOP command successful")) << run.err;
}

TEST_F(FtpTlsTest, CurlControlOnlyTls) {
  site.Start();
  // --ftp-ssl-control asks for TLS on the control connection alone, so curl must log in without
  // ever sending PROT P.
  const ProgramRun run = RunProgram({"curl", "-sS", "-v", "--ftp-ssl-control", "-k", "--max-time",
                                     "30", "-u", "alice:Secret1", "-Q", "NOOP", Url("ftp")});
  EXPECT_TRUE(Holds(run.err, "234 SSL/TLS enabled")) << run.err;
  EXPECT_TRUE(Holds(run.err, "200 NOOP command successful")) << run.err;
  EXPECT_FALSE(Holds(run.err, "PROT P")) << run.err;
}

TEST_F(FtpTlsTest, CurlImplicitTls) {
  // Goes together with the "ftps" scheme below: both ends must expect the handshake before the 220
  // greeting.
  site.Domain().implicitTls = 1;
  site.Start();
  const ProgramRun run = RunProgram({"curl", "-sS", "-v", "-k", "--max-time", "30", "-u",
                                     "alice:Secret1", "-Q", "NOOP", Url("ftps")});
  EXPECT_TRUE(Holds(run.err, "220 Kest FTP Server 1.0-test")) << run.err;
  EXPECT_TRUE(Holds(run.err, "230 ")) << run.err;
  EXPECT_TRUE(Holds(run.err, "200 NOOP command successful")) << run.err;
  EXPECT_TRUE(site.WaitForLog("[127.0.0.1] TLSv1"));
}

TEST_F(FtpTlsTest, ImplicitTlsWithoutHandshakeEndsWithoutGreeting) {
  site.Domain().implicitTls = 1;
  site.Start();
  FtpControl control(site.Port());
  // A clear command arrives where the server waits for a TLS handshake. No 220 may come back, and
  // WaitClosed then tells an ended connection from one that is merely silent.
  control.Send("USER alice");
  EXPECT_EQ(control.ReadReply(5s), "");
  EXPECT_TRUE(control.WaitClosed(10s));
  EXPECT_TRUE(site.WaitForLog("Security error - "));
}

TEST_F(FtpTlsTest, OpensslStartTls) {
  site.Start();
  // -quiet also keeps s_client from reading its input as its own commands; otherwise the line
  // starting with Q would end the client and QUIT would not reach the server.
  ChildProcess client({"openssl", "s_client", "-quiet", "-starttls", "ftp", "-connect",
                       "127.0.0.1:" + std::to_string(site.Port())});
  ASSERT_TRUE(client.Started());
  // Five commands go out in one write, so the server has to work through them in order without
  // losing any. Waiting for the last reply first means that the earlier ones are already in the
  // output when they are checked. CWD .. at the root is refused.
  client.Write("USER alice\r\nPASS Secret1\r\nPWD\r\nCWD ..\r\nQUIT\r\n");
  EXPECT_TRUE(client.WaitForOutput("221 Goodbye", 20s)) << client.Output() << client.Errors();
  EXPECT_TRUE(Holds(client.Output(), "230-Logged on\r\n230 \r\n")) << client.Output();
  EXPECT_TRUE(Holds(client.Output(), "257 \"/\" is current directory\r\n")) << client.Output();
  EXPECT_TRUE(Holds(client.Output(), "550 Access denied...\r\n")) << client.Output();
}

TEST_F(FtpTlsTest, LftpForcedTls) {
  std::filesystem::create_directories(site.Root() / "alice" / "docs");
  site.Start();
  // ssl-force makes lftp give up rather than log in without TLS, and the retry and time limits
  // make a failed connection end soon instead of being tried over and over.
  const std::string script = "set ftp:ssl-force true; set ftp:ssl-protect-data true; "
                             "set ssl:verify-certificate no; set net:max-retries 1; "
                             "set net:timeout 10; open -u alice,Secret1 -p " +
                             std::to_string(site.Port()) +
                             " 127.0.0.1; quote PWD; quote CWD docs; quote PWD";
  const ProgramRun run = RunProgram({"lftp", "-c", script});
  EXPECT_TRUE(Holds(run.out, "257 \"/\" is current directory")) << run.out << run.err;
  EXPECT_TRUE(Holds(run.out, "250 CWD command successful")) << run.out << run.err;
  EXPECT_TRUE(Holds(run.out, "257 \"/docs/\" is current directory")) << run.out << run.err;
}

TEST_F(FtpTlsTest, TlsRequiredRefusesUserInClear) {
  site.Domain().tlsRequired = 1;
  site.Start();
  FtpControl control(site.Port());
  (void)control.ReadReply();
  // The refusal comes at USER, before a password has crossed the connection in clear. The Python
  // client then logs in over TLS on the same running site, so the setting blocks clear sessions
  // and not the user.
  EXPECT_EQ(control.Command("USER alice"), "504 SSL connections required...\r\n");
  const ProgramRun run =
      RunPythonClient({std::to_string(site.Port()), "tls", "login:alice:Secret1"});
  EXPECT_TRUE(Holds(run.out, "login 230-Logged on")) << run.out << run.err;
}

}  // namespace
}  // namespace kest::test::ftp
