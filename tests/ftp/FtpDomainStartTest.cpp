/*
 * Checks what a domain's settings turn into once its servers run, and what the activity list shows
 * of a session. Where a test changes the site's domain it does so before Start(), then reads the
 * result from the server objects. The activity tests log a real client in as far as USER and look
 * at its session through ForEachConnection(). The port rule is tested on bare CSDomain objects
 * without a server.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "FtpTestSupport.h"
#include "ftp/CUT_FTPServer.h"
#include "ftp/CUT_FTPThread.h"
#include "net/TlsConstants.h"

namespace kest::test::ftp {
namespace {

using namespace std::chrono_literals;

// The two switches act independently: ftpOff alone decides on the FTP server and httpsOn alone on
// the web server, so all four combinations are tried, each with a fresh site.
TEST(FtpDomainStartTest, ServersFollowTheFtpAndWebSwitches) {
  const struct {
    int ftpOff;
    int httpsOn;
    bool ftp;
    bool web;
  } cases[] = {
      {0, 0, true, false},
      {0, 1, true, true},
      {1, 1, false, true},
      {1, 0, false, false},
  };
  for (const auto& c : cases) {
    FtpSite site;
    site.Domain().ftpOff = c.ftpOff;
    site.Domain().httpsOn = c.httpsOn;
    site.Start();
    EXPECT_EQ(site.Servers().ftp != nullptr, c.ftp) << c.ftpOff << c.httpsOn;
    EXPECT_EQ(site.Servers().web != nullptr, c.web) << c.ftpOff << c.httpsOn;
    if (c.web) {
      EXPECT_TRUE(site.Servers().web->IsTlsEnabled());
      EXPECT_GT(site.WebPort(), 0);
    }
  }
}

// Some values arrive changed. Implicit TLS is off in spite of its switch because tlsOff overrides
// it, and a one-time password length of 0 becomes 6.
TEST(FtpDomainStartTest, DomainValuesReachTheServer) {
  FtpSite site;
  CSDomain& domain = site.Domain();
  domain.tlsOff = 1;
  domain.implicitTls = 1;
  domain.modeZOff = 1;
  domain.clntOff = 0;
  domain.otpLength = 0;
  domain.failuresBeforeBan = 4;
  domain.passivePortLow = 50000;
  domain.passivePortHigh = 50010;
  domain.connectionLimit = 7;
  domain.idleTimeout = 33;
  domain.tls12 = 1;
  domain.tls13 = 1;
  domain.refuseSsl3 = 0;
  site.Start();
  CUT_FTPServer& server = *site.Server();
  const FtpServerSettings& settings = server.Settings();
  EXPECT_FALSE(server.IsTlsEnabled());
  EXPECT_FALSE(settings.implicitTls);
  EXPECT_FALSE(settings.modeZAllowed);
  EXPECT_TRUE(settings.clntOffered);
  EXPECT_EQ(server.LoginSettings().otpLength, 6);
  EXPECT_EQ(server.LoginSettings().failuresBeforeBan, 4);
  EXPECT_EQ(settings.passivePortLow, 50000);
  EXPECT_EQ(settings.passivePortHigh, 50010);
  EXPECT_EQ(server.ConnectionLimit(), 7);
  EXPECT_EQ(server.GetIdleTimeout(), 33);
  EXPECT_EQ(server.DomainNumber(), static_cast<int>(FtpSite::kDomainId));
  EXPECT_EQ(server.DomainName(), "test.example");
  EXPECT_EQ(server.RootFolder(), site.Root().string() + "/");
  // TLS 1.3 is switched on but missing from the mask, since it is dropped when an older version is
  // on as well. The SSL 3 bit is there because refuseSsl3 is 0.
  EXPECT_EQ(server.ProtocolMask(),
            net::SP_PROT_TLS1_2_SERVER | net::SP_PROT_SSL3_SERVER);
}

TEST(FtpDomainStartTest, ProtocolMaskOfTheVersionSwitches) {
  using namespace net;
  FtpSite site;
  site.Start();
  CUT_FTPServer& server = *site.Server();
  // The 1.3 bit appears only when 1.3 is the sole version switched on. Having 1.0 and 1.2 without
  // 1.1 between them, or nothing at all, leaves the mask untouched.
  const struct {
    bool tls10, tls11, tls12, tls13;
    uint32_t mask;
  } cases[] = {
      {true, false, false, false, SP_PROT_TLS1_SERVER},
      {true, false, true, false, 0x77},  // the mask set before stays
      {true, true, false, true, SP_PROT_TLS1_SERVER | SP_PROT_TLS1_1_SERVER},
      {true, true, true, false, SP_PROT_TLS1_SERVER | SP_PROT_TLS1_1_SERVER | SP_PROT_TLS1_2_SERVER},
      {false, true, true, true, SP_PROT_TLS1_1_SERVER | SP_PROT_TLS1_2_SERVER},
      {false, false, true, true, SP_PROT_TLS1_2_SERVER},
      {false, false, false, true, SP_PROT_TLS1_3_SERVER},
      {false, false, false, false, 0x77},
  };
  for (const auto& c : cases) {
    // Setting the mask again for each row makes an untouched one recognizable; otherwise the
    // result of the row before would remain.
    server.SetProtocolMask(0x77);
    server.ApplyTlsVersionSwitches(c.tls10, c.tls11, c.tls12, c.tls13);
    EXPECT_EQ(server.ProtocolMask(), c.mask) << c.tls10 << c.tls11 << c.tls12 << c.tls13;
  }
  server.MutableSettings().refuseSsl3 = false;
  server.ApplyTlsVersionSwitches(false, false, true, false);
  EXPECT_EQ(server.ProtocolMask(), SP_PROT_TLS1_2_SERVER | SP_PROT_SSL3_SERVER);
}

TEST(FtpDomainStartTest, LegacySshPortMovesFtpTo21) {
  CSDomain domain;
  // With SSH on, FTP on 22 and no SSH port set, SSH takes over 22 and FTP moves to 21. The second
  // domain does not switch SSH on and keeps its port.
  domain.sshOn = 1;
  domain.ftpPort = 22;
  domain.sshPort = 0;
  session::ApplyLegacyPorts(domain);
  EXPECT_EQ(domain.ftpPort, 21);
  EXPECT_EQ(domain.sshPort, 22);
  CSDomain noSsh;
  noSsh.ftpPort = 22;
  noSsh.sshPort = 0;
  session::ApplyLegacyPorts(noSsh);
  EXPECT_EQ(noSsh.ftpPort, 22);
}

TEST(FtpDomainStartTest, FailedBindIsReportedAndTheServerKept) {
  FtpSite site;
  site.Start();
  // The start reports the failure but still hands back the FTP server, with no listener and with
  // the error text to read.
  const SiteServers servers = site.StartClash();
  EXPECT_TRUE(servers.listenFailed);
  ASSERT_NE(servers.ftp, nullptr);
  EXPECT_EQ(servers.ftp->ListenerCount(), 0);
  EXPECT_NE(servers.ftp->LastErrorText().value_or("").find("Bind on 127.0.0.1 port"), std::string::npos);
}

TEST(FtpDomainStartTest, ActivityShowsIdleAndTheLastCommand) {
  FtpSite site;
  site.Start();
  FtpControl control(site.Port());
  (void)control.ReadReply();
  ASSERT_EQ(control.Command("USER someone"), "331 password required for someone\r\n");
  // The pause lets the session turn idle. Its action then reads "Idle", while command id and line
  // still belong to USER, whose argument is left out of the line.
  std::this_thread::sleep_for(6s);
  session::SessionActivity seen;
  int sessions = 0;
  site.Server()->ForEachConnection([&](CUT_WSThread& connection, pid_t) {
    if (auto* session = dynamic_cast<CUT_FTPThread*>(&connection)) {
      seen = session->GetActivity();
      ++sessions;
    }
  });
  // Without exactly one session `seen` could be unfilled or come from another connection.
  ASSERT_EQ(sessions, 1);
  EXPECT_EQ(seen.commandId, 1);
  EXPECT_EQ(seen.action, "Idle");
  EXPECT_EQ(seen.commandLine, "USER");
  EXPECT_EQ(seen.userName, "someone");
  EXPECT_EQ(seen.loginState, CUT_FTPThread::kUserGiven);
  EXPECT_EQ(seen.peerAddress, "127.0.0.1");
  EXPECT_GT(seen.connectTime, 0);
  // The activity list may end a session; it ends after its current wait.
  site.Server()->ForEachConnection([](CUT_WSThread& connection, pid_t) {
    if (auto* session = dynamic_cast<CUT_FTPThread*>(&connection)) session->RequestEnd();
  });
  EXPECT_TRUE(control.WaitClosed(10s));
}

TEST(FtpDomainStartTest, TheActivityNeverShowsAPassword) {
  FtpSite site;
  site.Start();
  FtpControl control(site.Port());
  (void)control.ReadReply();
  ASSERT_EQ(control.Command("USER someone"), "331 password required for someone\r\n");
  // PASS always shows nine stars, so the length of the password is not given away either, and PSWD
  // is cut after the command word. CWD shows that harmless arguments stay visible.
  const struct {
    const char* line;
    const char* shown;
  } cases[] = {
      {"PASS secret", "PASS *********"},  {"pass secret", "PASS *********"},
      {"SITE PSWD old new", "SITE PSWD"}, {"PSWD old new", "PSWD"},
      {"CWD /pub", "CWD /pub"},
  };
  for (const auto& c : cases) {
    std::string shown;
    site.Server()->ForEachConnection([&](CUT_WSThread& connection, pid_t) {
      if (auto* session = dynamic_cast<CUT_FTPThread*>(&connection)) {
        // As the session stores a line it read, before any handler runs.
        session->SetCommandLine(c.line);
        shown = session->GetActivity().commandLine;
      }
    });
    // If no session were found, `shown` would stay empty and every row would fail rather than pass
    // unnoticed.
    EXPECT_EQ(shown, c.shown) << c.line;
  }
}

}  // namespace
}  // namespace kest::test::ftp
