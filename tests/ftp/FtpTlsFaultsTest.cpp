// Sessions whose TLS breaks: bytes that are not TLS, a damaged or cut record, a renegotiation
// request. Each failure is logged once and ends its session (the data connection alone for a
// transfer), on explicit and implicit FTPS, before and after login, and on the web server.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>

#include "FtpTestSupport.h"
#include "WebTestSupport.h"
#include "ftp/CUT_FTPServer.h"
#include "ftp/CUT_FTPThread.h"
#include "tests/support/ChildProcess.h"

namespace kest::test::ftp {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Fault {
  std::string_view name;
  std::string_view logged;  // the line the failure leaves in the log, once
};

constexpr Fault kFaults[] = {
    {"raw", "Failed to decrypt security message."},
    {"truncated", "Failed to decrypt security message."},
    {"handshake", "renegotiation is not supported"},
    {"cut", "Server unexpectedly disconnected."},
};

bool SessionsEnd(const CUT_WSServer& server, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (server.ConnectionCount() > 0) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// The log lines from `from` on, for failure messages.
std::string LinesFrom(FtpSite& site, size_t from) {
  const std::vector<std::string>& lines = site.LogLines();
  std::string text;
  for (size_t i = from; i < lines.size() && i < from + 20; ++i) text += lines[i] + "\n";
  return text;
}

// Log lines from `from` on that hold `text`.
size_t CountFrom(FtpSite& site, size_t from, std::string_view text) {
  const std::vector<std::string>& lines = site.LogLines();
  size_t count = 0;
  for (size_t i = from; i < lines.size(); ++i) {
    if (lines[i].find(text) != std::string::npos) ++count;
  }
  return count;
}

ProgramRun RunRawTlsClient(int port, std::string_view mode, std::string_view fault) {
  return RunProgram({"/usr/bin/python3", KEST_FTP_TEST_DIR "/tls_raw_client.py",
                     std::to_string(port), std::string(mode), std::string(fault)},
                    30s);
}

// Each fault in each mode against a running server: one log line, the session gone.
void ExpectEachFaultEndsItsSession(FtpSite& site, const CUT_WSServer& server, int port,
                                   std::initializer_list<std::string_view> modes) {
  for (const std::string_view mode : modes) {
    for (const Fault& fault : kFaults) {
      const std::string label = std::string(mode) + " " + std::string(fault.name);
      const size_t from = site.LogLines().size();
      const ProgramRun run = RunRawTlsClient(port, mode, fault.name);
      EXPECT_EQ(run.out, fault.name == "cut" ? "sent\n" : "closed\n") << label << run.err;
      EXPECT_TRUE(SessionsEnd(server, 10s)) << label;
      std::this_thread::sleep_for(300ms);  // a looping session would log on meanwhile
      EXPECT_EQ(CountFrom(site, from, fault.logged), 1u) << label << "\n" << LinesFrom(site, from);
    }
  }
}

void ExpectPromptStop(FtpSite& site) {
  const auto start = Clock::now();
  site.Stop();
  EXPECT_LT(Clock::now() - start, 5s);
}

class FtpTlsFaultsTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::filesystem::create_directories(site.Root() / "alice");
    site.AddUser("alice", "Secret1", (site.Root() / "alice").string() + "/", true,
                 {(site.Root() / "alice").string() + "/,RWAD-LCRI"});
  }

  FtpSite site;
};

TEST_F(FtpTlsFaultsTest, AuthTlsSessionsEndOnceBeforeAndAfterLogin) {
  site.Start();
  ExpectEachFaultEndsItsSession(site, *site.Server(), site.Port(), {"explicit", "login"});
  ExpectPromptStop(site);
}

// Lines that arrive in one record wait decrypted in the session, not in the socket: each is
// answered after the pause between commands, not after a socket wait.
TEST_F(FtpTlsFaultsTest, CommandsSharingARecordAreAnsweredWithoutWaiting) {
  site.Start();
  const auto start = Clock::now();
  const ProgramRun run = RunRawTlsClient(site.Port(), "login", "pipelined");
  EXPECT_EQ(run.out, "200 215 257\n") << run.err;
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(CUT_FTPThread::kPollSeconds));
}

TEST_F(FtpTlsFaultsTest, ImplicitTlsSessionsEndOnceBeforeAndAfterLogin) {
  site.Domain().implicitTls = 1;
  site.Start();
  ExpectEachFaultEndsItsSession(site, *site.Server(), site.Port(), {"implicit", "implicit-login"});
  ExpectPromptStop(site);
}

TEST_F(FtpTlsFaultsTest, DataConnectionFaultEndsTheTransferOnce) {
  site.Start();
  for (const Fault& fault : kFaults) {
    const size_t from = site.LogLines().size();
    const ProgramRun run = RunRawTlsClient(site.Port(), "data", fault.name);
    const std::string expected = std::string(fault.name == "cut" ? "sent" : "closed") + "\nstor ";
    EXPECT_TRUE(run.out.starts_with(expected)) << fault.name << ": " << run.out << run.err;
    EXPECT_FALSE(run.out.starts_with(expected + "2")) << fault.name << ": " << run.out;
    EXPECT_TRUE(SessionsEnd(*site.Server(), 10s)) << fault.name;
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(CountFrom(site, from, fault.logged), 1u) << fault.name << "\n"
                                                       << LinesFrom(site, from);
  }
  ExpectPromptStop(site);
}

TEST(WebTlsFaultsTest, WebSessionsEndOnce) {
  WebSite web;
  web.Start();
  ExpectEachFaultEndsItsSession(web.Site(), *web.Site().Servers().web, web.Port(), {"web"});
  ExpectPromptStop(web.Site());
}

// A real client's renegotiation (openssl s_client "R" on TLS 1.2).
TEST(TlsRenegotiationTest, RenegotiationEndsTheSessionOnce) {
  struct Case {
    std::string_view name;
    bool implicitTls;
    bool web;
  };
  for (const Case c :
       {Case{"auth tls", false, false}, Case{"implicit", true, false}, Case{"web", false, true}}) {
    WebSite web;
    FtpSite& site = web.Site();
    site.Domain().ftpOff = c.web ? 1 : 0;
    site.Domain().implicitTls = c.implicitTls ? 1 : 0;
    site.Start();
    const CUT_WSServer& server =
        c.web ? static_cast<const CUT_WSServer&>(*site.Servers().web) : *site.Servers().ftp;
    const int port = c.web ? site.WebPort() : site.Port();
    std::vector<std::string> argv = {"openssl", "s_client", "-tls1_2", "-connect",
                                     "127.0.0.1:" + std::to_string(port)};
    if (!c.web && !c.implicitTls) argv.insert(argv.end(), {"-starttls", "ftp"});
    ChildProcess client(argv);
    ASSERT_TRUE(client.Started());
    ASSERT_TRUE(client.WaitForOutput("Verify return code", 20s)) << c.name << client.Errors();
    client.Write("R\n");
    EXPECT_TRUE(SessionsEnd(server, 10s)) << c.name;
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(CountFrom(site, 0, "renegotiation is not supported"), 1u) << c.name << "\n"
                                                                        << LinesFrom(site, 0);
    ExpectPromptStop(site);
  }
}

}  // namespace
}  // namespace kest::test::ftp
