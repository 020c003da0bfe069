/*
 * Runs the SSH server inside the test process and checks its life as loopback clients see it:
 * which listeners open, who is turned away with what text, how sessions end and what is logged.
 * The fixture gives the server a host key and a key exchange the raw client can do; tests then
 * adjust settings before Listen and connect with that client or a plain socket. Server threads
 * work alongside the test, so log lines and thread counts that depend on them are waited for with
 * a time limit.
 */
#include "ssh/server/CSSHDCom.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "LoggedSshServer.h"
#include "RawSshClient.h"
#include "net/SocketAddress.h"
#include "platform/UniqueFd.h"
#include "ssh/transport/SshMessages.h"
#include "tests/support/TempHome.h"

namespace kest::test {
namespace {

using namespace std::chrono_literals;

// The first line a client that connects to `to` receives, or "connect failed".
std::string FirstLineFrom(const sockaddr_storage& to) {
  platform::UniqueFd fd(::socket(to.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&to), net::SockaddrLength(to)) != 0)
    return "connect failed";
  std::string got;
  // Reads byte by byte so as to stop right after the line end. Each byte may take up to 10
  // seconds; on a timeout or a closed connection the text so far is returned, possibly empty.
  while (!got.ends_with('\n')) {
    pollfd p{fd.get(), POLLIN, 0};
    char c = 0;
    if (::poll(&p, 1, 10000) <= 0 || ::recv(fd.get(), &c, 1, 0) != 1) break;
    got.push_back(c);
  }
  return got;
}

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

  // The home is created before the server and destroyed after it, so it exists for the server's
  // whole life.
  TempHome home;
  LoggedSshServer server;
};

TEST_F(CSSHDComTest, ListenersAreBindAddressesTimesPortsAtMostTen) {
  struct Case {
    const char* addresses;
    const char* ports;
    int listeners;
  };
  // Two addresses with two ports give 4 listeners, and three with four would give 12 but stop at
  // 10. Port 0 lets the system pick a free port, so one address can be listed with it several
  // times. The space after a comma must not spoil the second address.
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

TEST_F(CSSHDComTest, UnspecifiedIPv6AddressListensOnTheIPv6LoopbackOnly) {
  server.GetSettings().bindAddresses = "::";
  if (!server.Listen()) GTEST_SKIP() << "no IPv6";
  ASSERT_EQ(server.ListenerCount(), 1);
  const sockaddr_storage listening = *server.ListenerAddress(0);
  EXPECT_EQ(net::FormatSockaddr(reinterpret_cast<const sockaddr*>(&listening)), "::1");
  // The identification line goes to an IPv6 client; an IPv4 client finds nothing listening.
  EXPECT_EQ(FirstLineFrom(listening), "SSH-2.0-KestFTP-0.3.4\r\n");
  sockaddr_in ipv4{};
  ipv4.sin_family = AF_INET;
  ipv4.sin_port = htons(server.Port());
  ipv4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sockaddr_storage ipv4Loopback{};
  std::memcpy(&ipv4Loopback, &ipv4, sizeof ipv4);
  EXPECT_EQ(FirstLineFrom(ipv4Loopback), "connect failed");
}

TEST_F(CSSHDComTest, StartWithoutHostKeysFails) {
  // A server of its own, because SetUp has already given the fixture's one a key. The start must
  // fail before any listener opens.
  LoggedSshServer keyless;
  EXPECT_EQ(keyless.Start(), ssh::CSSHDCom::kNoHostKeys);
  EXPECT_TRUE(keyless.WaitForLog("No valid server keys...", 1s));
  EXPECT_EQ(keyless.ListenerCount(), 0);
}

TEST_F(CSSHDComTest, LetterCodesBecomeTheAlgorithmListsAndAreLogged) {
  // Listen turns the letters into names and replaces the key exchange that Prepare had set. The
  // lists keep the order of the letters: E before A puts ecdsa-sha2-nistp256 before ssh-rsa.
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
  // The ban is added while the server is already listening and must hold for the next connection.
  // The answer is plain text in place of an SSH identification line, and the client doesn't enter
  // the user list.
  server.AccessControl().AddTemporaryBanSockaddr(reinterpret_cast<const sockaddr*>(&loopback), 60,
                                                 0);
  EXPECT_EQ(ReadPlainConnection(server.Port()), "Access denied...\r\n");
  EXPECT_EQ(server.Users().GetCount(), 0u);
}

// Sessions whose threads still wait after their end count as connections, not as users.
TEST_F(CSSHDComTest, SessionLimitsDisconnectWithTheirReasonAndBanTheAddress) {
  struct Case {
    int maxSessions;
    int maxPerAddress;
    int holders;    // sessions that stay
    int lingering;  // ended sessions whose threads still wait
    bool reverseRecord;
    const char* text;
  };
  // With maxSessions at 1, eleven lingering threads are still let in and the refused client makes
  // the twelfth connection, hence "(12)". A limit of 0 sets no limit: the second case has
  // maxSessions 0 and is refused by the address limit alone.
  const Case cases[] = {
      {1, 0, 1, 0, true, "Too many users..."},
      {0, 1, 1, 0, true, "Too many users for this IP..."},
      {1, 0, 0, 11, true, "Too many connections... (12)"},
      {0, 0, 0, 0, false, "Reverse lookup failed..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    LoggedSshServer limited;
    Prepare(limited);
    ssh::CSSHDCom::Settings& s = limited.GetSettings();
    s.maxSessions = c.maxSessions;
    s.maxPerAddress = c.maxPerAddress;
    // Required in all four cases, but only the last one has no reverse record, so the others get
    // past this check and reach their own limit.
    s.reverseLookupRequired = true;
    limited.reverseRecord = c.reverseRecord;
    // Keeps the thread of an ended session waiting far longer than it takes to build up the eleven
    // lingering ones.
    s.endPauseBeforeLogin = 60s;
    // Bans are on, so the refusal itself bans the address, which the last check of the loop needs.
    // Each case has its own server, so the ban doesn't carry over to the next.
    s.autoBansOff = false;
    s.banSeconds = 60;
    ASSERT_TRUE(limited.Listen());
    // One at a time, so that none of them is over a limit itself.
    for (int i = 1; i <= c.lingering; ++i) {
      {
        RawSshClient gone;
        ASSERT_TRUE(gone.Connect(limited.Port()));
      }
      const auto end = std::chrono::steady_clock::now() + 20s;
      // Waits until the session has left the user list while its thread is still counted, for at
      // most 20 seconds.
      while ((limited.ActiveThreads() != i || limited.Users().GetCount() != 0) &&
             std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(10ms);
      }
      ASSERT_EQ(limited.ActiveThreads(), i);
    }
    // The vector keeps these clients connected until the case ends; a client destroyed earlier
    // would free the place it is meant to occupy.
    std::vector<std::unique_ptr<RawSshClient>> holders;
    for (int i = 0; i < c.holders; ++i) {
      holders.push_back(std::make_unique<RawSshClient>());
      ASSERT_TRUE(holders.back()->Connect(limited.Port()));
      ASSERT_TRUE(holders.back()->Handshake());
    }
    RawSshClient refused;
    ASSERT_TRUE(refused.Connect(limited.Port()));
    // The refused client sends its identification but starts no key exchange, so the disconnect
    // message reaches it unencrypted.
    ASSERT_TRUE(refused.SendIdentification());
    std::string line;
    ASSERT_TRUE(refused.ReadIdentification(line));
    std::string description;
    EXPECT_EQ(refused.ReadUntilClosed(&description), ssh::SSH_DISCONNECT_PROTOCOL_ERROR);
    // The count appears only in the log: "Too many connections... (12)" is sent as "Too many
    // connections...". Without " (" find gives npos and substr keeps the whole text.
    EXPECT_EQ(description, std::string(c.text).substr(0, std::string(c.text).find(" (")));
    EXPECT_TRUE(limited.WaitForLog(c.text, 5s));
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
    // FindById hands out a bare pointer, so the lock is held for as long as it is used. The block
    // releases it before the test waits for the session to end.
    std::scoped_lock enumeration(server.Users().OuterLock());
    ssh::CSSHUser* first = server.Users().FindById(0);
    ASSERT_NE(first, nullptr);
    first->Kick();
  }
  std::string description;
  EXPECT_EQ(kicked.ReadUntilClosed(&description), ssh::SSH_DISCONNECT_PROTOCOL_ERROR);
  EXPECT_EQ(description, "Disconnecting");
  // The thread count is checked without waiting, so Stop must return only after the session
  // threads have ended. The disconnect message can still be read afterwards, as it was sent before
  // the connection closed.
  EXPECT_EQ(server.Stop(), 0);
  EXPECT_EQ(stopped.ReadUntilClosed(&description), ssh::SSH_DISCONNECT_PROTOCOL_ERROR);
  EXPECT_EQ(description, "Disconnecting");
  EXPECT_EQ(server.Users().GetCount(), 0u);
  EXPECT_EQ(server.ActiveThreads(), 0);
  EXPECT_FALSE(server.IsStarted());
  EXPECT_EQ(server.ListenerCount(), 0);
}

TEST_F(CSSHDComTest, SilentClientIsDroppedAsIdle) {
  // After the handshake the client sends nothing more, so the low limits soon apply.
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
  // The name of a readable file is replaced by its contents, while a name that leads to no file is
  // itself taken as the banner text.
  server.SetBannerFile(path);
  EXPECT_EQ(server.GetSettings().banner, "Welcome\n");
  server.SetBannerFile((home.path() / "missing.txt").string());
  EXPECT_EQ(server.GetSettings().banner, (home.path() / "missing.txt").string());
}

// A listening socket that fails under the accept thread (here: shut down) ends that thread with
// a log line; the server goes on.
TEST_F(CSSHDComTest, AFailedListenSocketIsLogged) {
  ASSERT_TRUE(server.Listen());
  const sockaddr_storage* bound = server.ListenerAddress(0);
  ASSERT_NE(bound, nullptr);
  int listening = -1;
  // Looks for the server's listening socket among the process's own descriptors, starting after
  // the three standard streams. SO_ACCEPTCONN is nonzero only for listening sockets, and the call
  // fails for files and closed numbers. The port then tells this listener from others.
  for (int fd = 3; fd < 1024 && listening < 0; ++fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    int accepting = 0;
    socklen_t size = sizeof accepting;
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &size) != 0 || accepting == 0)
      continue;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) continue;
    const auto* mine = reinterpret_cast<const sockaddr_in*>(&address);
    const auto* wanted = reinterpret_cast<const sockaddr_in*>(bound);
    if (address.ss_family == AF_INET && mine->sin_port == wanted->sin_port) listening = fd;
  }
  ASSERT_GE(listening, 0);
  // shutdown wakes the accept but leaves the descriptor open, so its number can't be reused by
  // another file while the server still holds it; close would allow that.
  ASSERT_EQ(::shutdown(listening, SHUT_RDWR), 0);
  EXPECT_TRUE(server.WaitForLog("Listen socket invalid...", 5s));
  EXPECT_TRUE(server.IsRunning());
}

}  // namespace
}  // namespace kest::test
