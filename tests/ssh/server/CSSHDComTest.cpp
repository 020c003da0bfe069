#include "ssh/server/CSSHDCom.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "LoggedSshServer.h"
#include "RawSshClient.h"
#include "net/SocketAddress.h"
#include "ssh/transport/SshMessages.h"
#include "tests/support/TempHome.h"

namespace kest::test {
namespace {

using namespace std::chrono_literals;

class CSSHDComTest : public ::testing::Test {
protected:
  void SetUp() override { Prepare(server); }

  // A host key and the raw client's key exchange.
  static void Prepare(LoggedSshServer& s) {
    ASSERT_EQ(s.KeyPair().GenerateKey(ssh::kKeyEcdsa, 256), 0);
    s.GetSettings().customKex = "curve25519-sha256@libssh.org";
  }

  // A client that went through the key exchange and stays connected.
  void Connect(RawSshClient& client) {
    ASSERT_TRUE(client.Connect(server.Port()));
    ASSERT_TRUE(client.Handshake());
  }

  TempHome home;
  LoggedSshServer server;
};

TEST_F(CSSHDComTest, ListenersAreBindAddressesTimesPortsAtMostTen) {
  struct Case {
    const char* addresses;
    const char* ports;
    int listeners;
  };
  const Case cases[] = {
      {"127.0.0.1,127.0.0.2", "0,0", 4},
      {"127.0.0.1, 127.0.0.2", "0", 2},
      {"127.0.0.1,127.0.0.2,127.0.0.3", "0,0,0,0", 10},
      {"localhost", "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.addresses) + " / " + c.ports);
    LoggedSshServer listening;
    ASSERT_EQ(listening.KeyPair().GenerateKey(ssh::kKeyEcdsa, 256), 0);
    listening.GetSettings().bindAddresses = c.addresses;
    listening.GetSettings().portList = c.ports;
    ASSERT_TRUE(listening.Listen());
    EXPECT_EQ(listening.ListenerCount(), c.listeners);
    EXPECT_TRUE(listening.IsStarted());
    EXPECT_EQ(net::FormatSockaddr(reinterpret_cast<const sockaddr*>(listening.ListenerAddress(0))),
              "127.0.0.1");
  }
}

TEST_F(CSSHDComTest, UnspecifiedIPv6AddressListensOnEveryAddress) {
  server.GetSettings().bindAddresses = "::";
  if (!server.Listen()) GTEST_SKIP() << "no IPv6";
  const auto* address = reinterpret_cast<const sockaddr_in6*>(server.ListenerAddress(0));
  ASSERT_NE(address, nullptr);
  EXPECT_TRUE(IN6_IS_ADDR_UNSPECIFIED(&address->sin6_addr));
  // IPv4 clients come in through it too.
  RawSshClient client;
  Connect(client);
  EXPECT_EQ(server.Users().CountByAddress(
                reinterpret_cast<const sockaddr*>(&server.Users().GetItem(0)->PeerAddress())),
            1);
  EXPECT_EQ(server.Users().GetItem(0)->PeerAddress().ss_family, AF_INET);
}

TEST_F(CSSHDComTest, StartWithoutHostKeysFails) {
  LoggedSshServer keyless;
  EXPECT_EQ(keyless.Start(), ssh::CSSHDCom::kNoHostKeys);
  EXPECT_TRUE(keyless.WaitForLog("No valid server keys...", 1s));
  EXPECT_EQ(keyless.ListenerCount(), 0);
}

TEST_F(CSSHDComTest, LetterCodesBecomeTheAlgorithmListsAndAreLogged) {
  server.GetSettings().kexCodes = "BK";
  server.GetSettings().hostKeyCodes = "EA";
  ASSERT_TRUE(server.Listen());
  EXPECT_EQ(server.GetSettings().customKex,
            "diffie-hellman-group14-sha1,diffie-hellman-group18-sha512");
  EXPECT_EQ(server.GetSettings().customHostKeys, "ecdsa-sha2-nistp256,ssh-rsa");
  EXPECT_TRUE(server.WaitForLog("DH algorithms allowed:", 1s));
  EXPECT_TRUE(server.WaitForLog("Host key algorithms allowed:", 1s));
}

TEST_F(CSSHDComTest, RefusedAddressGetsAccessDeniedAndIsClosed) {
  ASSERT_TRUE(server.Listen());
  sockaddr_in loopback{};
  loopback.sin_family = AF_INET;
  loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  server.AccessControl().AddTemporaryBanSockaddr(reinterpret_cast<const sockaddr*>(&loopback), 60,
                                                 0);
  EXPECT_EQ(ReadPlainConnection(server.Port()), "Access denied...\r\n");
  EXPECT_EQ(server.Users().GetCount(), 0u);
}

TEST_F(CSSHDComTest, SessionLimitsDisconnectWithTheirReasonAndBanTheAddress) {
  struct Case {
    int maxSessions;
    int maxPerAddress;
    const char* text;
  };
  const Case cases[] = {
      {1, 0, "Too many users..."},
      {0, 1, "Too many users for this IP..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    LoggedSshServer limited;
    Prepare(limited);
    limited.GetSettings().maxSessions = c.maxSessions;
    limited.GetSettings().maxPerAddress = c.maxPerAddress;
    limited.GetSettings().autoBansOff = false;
    limited.GetSettings().banSeconds = 60;
    ASSERT_TRUE(limited.Listen());
    RawSshClient first;
    ASSERT_TRUE(first.Connect(limited.Port()));
    ASSERT_TRUE(first.Handshake());
    RawSshClient second;
    ASSERT_TRUE(second.Connect(limited.Port()));
    ASSERT_TRUE(second.SendIdentification());
    std::string line;
    ASSERT_TRUE(second.ReadIdentification(line));
    std::string description;
    EXPECT_EQ(second.ReadUntilClosed(&description), ssh::SSH_DISCONNECT_PROTOCOL_ERROR);
    EXPECT_EQ(description, c.text);
    // The address is banned now.
    EXPECT_EQ(ReadPlainConnection(limited.Port()), "Access denied...\r\n");
  }
}

TEST_F(CSSHDComTest, KickAndStopEndOpenSessions) {
  ASSERT_TRUE(server.Listen());
  RawSshClient kicked;
  Connect(kicked);
  RawSshClient stopped;
  Connect(stopped);
  ASSERT_EQ(server.Users().GetCount(), 2u);
  {
    std::scoped_lock enumeration(server.Users().OuterLock());
    ssh::CSSHUser* first = server.Users().FindById(0);
    ASSERT_NE(first, nullptr);
    first->Kick();
  }
  std::string description;
  EXPECT_EQ(kicked.ReadUntilClosed(&description), ssh::SSH_DISCONNECT_PROTOCOL_ERROR);
  EXPECT_EQ(description, "Disconnecting");
  EXPECT_EQ(server.Stop(), 0);
  EXPECT_EQ(stopped.ReadUntilClosed(&description), ssh::SSH_DISCONNECT_PROTOCOL_ERROR);
  EXPECT_EQ(description, "Disconnecting");
  EXPECT_EQ(server.Users().GetCount(), 0u);
  EXPECT_EQ(server.ActiveThreads(), 0);
  EXPECT_FALSE(server.IsStarted());
  EXPECT_EQ(server.ListenerCount(), 0);
}

TEST_F(CSSHDComTest, SilentClientIsDroppedAsIdle) {
  server.GetSettings().idleTimeout = 1;
  server.GetSettings().silentClientLimit = 1s;
  ASSERT_TRUE(server.Listen());
  RawSshClient silent;
  Connect(silent);
  std::string description;
  EXPECT_EQ(silent.ReadUntilClosed(&description), ssh::SSH_DISCONNECT_PROTOCOL_ERROR);
  EXPECT_EQ(description, "Idle timeout...");
}

TEST_F(CSSHDComTest, BannerFileOrText) {
  const std::string path = (home.path() / "banner.txt").string();
  {
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("Welcome\n", f);
    std::fclose(f);
  }
  server.SetBannerFile(path);
  EXPECT_EQ(server.GetSettings().banner, "Welcome\n");
  server.SetBannerFile((home.path() / "missing.txt").string());
  EXPECT_EQ(server.GetSettings().banner, (home.path() / "missing.txt").string());
}

}  // namespace
}  // namespace kest::test
