// The FTP and web servers of a domain behind the application's DomainServer interface.
#include "app/service/ListenerDomainServer.h"

#include <gtest/gtest.h>

#include <thread>

#include "AppTestSupport.h"
#include "FtpTestSupport.h"
#include "ftp/CUT_FTPServer.h"
#include "ftp/CUT_FTPThread.h"

namespace kest::test::app {
namespace {

using kest::test::ftp::FtpControl;
using kest::test::ftp::FtpSite;

TEST(FtpDomainServerTest, BindsAgainAfterAFailureAndReportsActivityRows) {
  FtpSite site;
  site.Start();
  const int port = site.Port();
  const std::unique_ptr<DomainServer> server =
      MakeFtpDomainServer(std::move(site.Servers().ftp), site.Store());
  DomainServer& ftp = *server;
  EXPECT_EQ(ftp.Protocol(), "FTP");
  EXPECT_EQ(ftp.Port(site.Domain()), site.Domain().ftpPort);
  EXPECT_TRUE(ftp.Listening());
  EXPECT_TRUE(ftp.AccessListsActive());

  FtpControl control(port);
  (void)control.ReadReply();
  ASSERT_EQ(control.Command("USER someone"), "331 password required for someone\r\n");
  std::vector<session::SessionActivity> rows;
  ASSERT_TRUE(
      WaitUntil([&] { return !(rows = ftp.ActivityRows(std::time(nullptr))).empty(); }, 5s));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].userName, "someone");
  EXPECT_EQ(rows[0].loginState, CUT_FTPThread::kUserGiven);
  EXPECT_EQ(rows[0].peerAddress, "127.0.0.1");
  ftp.EndAllSessions();
  EXPECT_TRUE(control.WaitClosed(10s));
  EXPECT_TRUE(WaitUntil([&] { return ftp.ActivityRows(std::time(nullptr)).empty(); }, 5s));

  // A second server on the same port fails to bind again.
  kest::test::ftp::SiteServers again = site.StartClash();
  ASSERT_TRUE(again.listenFailed);
  const std::unique_ptr<DomainServer> retried =
      MakeFtpDomainServer(std::move(again.ftp), site.Store());
  DomainServer& second = *retried;
  EXPECT_FALSE(second.Listening());
  EXPECT_NE(second.Bind(site.Clash()), 0);
  ftp.Stop();
  EXPECT_FALSE(ftp.AccessListsActive());
}

// The server lists a connection from its accept on, while its session has not started yet: the
// idle rule of the activity rows (a client that has not logged in within the idle time-out is
// closed) finds its connect time set already and leaves it alone.
TEST(FtpDomainServerTest, AConnectionNotStartedYetCountsFromItsAccept) {
  FtpSite site;
  site.Start();
  const int64_t accepted = std::time(nullptr);
  const CUT_FTPThread connection(site.Servers().ftp.get());
  EXPECT_GE(connection.GetActivity().connectTime, accepted);
  EXPECT_LE(connection.GetActivity().connectTime, std::time(nullptr));
}

TEST(FtpDomainServerTest, AFreedPortIsBoundByTheRetry) {
  FtpSite site;
  site.Start();
  kest::test::ftp::SiteServers again = site.StartClash();
  ASSERT_TRUE(again.listenFailed);
  const std::unique_ptr<DomainServer> retried =
      MakeFtpDomainServer(std::move(again.ftp), site.Store());
  DomainServer& second = *retried;
  const CSDomain clash = site.Clash();
  site.Stop();
  ASSERT_EQ(second.Bind(clash), 0);
  EXPECT_TRUE(second.Listening());
  FtpControl control(clash.ftpPort);
  EXPECT_EQ(control.ReadReply().substr(0, 4), "220 ");
}

}  // namespace
}  // namespace kest::test::app
