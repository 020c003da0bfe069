// What one SSH connection may hold, with a careless or hostile paramiko client: channels, open
// files, forward listeners and queued SFTP replies; forwards bind loopback only and never a port
// of this server; host names with control bytes; the login time limit, the slots kept for
// logged-in connections and the slots taken back from connections that hold them without a login.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackSshServer.h"
#include "common/AddressFailures.h"
#include "platform/UniqueFd.h"
#include "records/CSDomain.h"
#include "ssh/server/DomainSshServer.h"
#include "ssh/server/SessionLimits.h"
#include "tests/store/StoreTestSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestPorts.h"

namespace kest::test {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kDomain = 1;
constexpr const char* kPassword = "Right-Pw1";

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Users "alice" and "bob", each locked to a home of their own with every right; alice's holds
// "hello.txt" and "big" (8 MiB).
class SessionLimitsTest : public StoreTest {
protected:
  void SetUp() override {
    WriteConfig("[Global]\r\n");
    store_ = OpenStore();
    root_ = fs::canonical(home_.path()).string() + "/root/";
    int id = 1;
    for (const char* name : {"alice", "bob"}) {
      const std::string home = root_ + name + "/";
      fs::create_directories(home);
      std::ofstream(home + "hello.txt") << "hello from " << name;
      SaveTestUser(*store_, kDomain, id++, name, kPassword, [&](CSUser& u) {
        u.home = home;
        ASSERT_TRUE(u.SetPermission(home, "RWAD-LCRI"));
      });
    }
    std::ofstream(root_ + "alice/big").close();
    fs::resize_file(root_ + "alice/big", 8 << 20);
    login_.autoBansOff = true;
  }

  void TearDown() override {
    server_.reset();
    if (HasFailure()) std::cerr << "Server log:\n" << Log();
  }

  void StartServer(const std::function<void(ssh::DomainSshServer&)>& edit = {}) {
    const auto log = [this](int, std::string_view line) {
      const std::scoped_lock lock(logLock_);
      log_ += std::string(line) + "\n";
    };
    ssh::DomainSshServer::Domain domain{
        *store_, static_cast<int>(kDomain), login_, &failures_, {}, {}, root_, log};
    server_ = StartLoopbackSshServer(std::move(domain), edit);
    ASSERT_NE(server_, nullptr);
  }

  uint16_t Port() const {
    return ntohs(reinterpret_cast<const sockaddr_in*>(server_->ListenerAddress(0))->sin_port);
  }

  // session_limits.py in a mode, as alice: its output.
  std::string Client(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {kSystemPython,
                                     "-u",
                                     std::string(KEST_SSH_SERVER_TEST_DIR) + "/session_limits.py",
                                     args.front(),
                                     std::to_string(Port()),
                                     "alice",
                                     kPassword};
    argv.insert(argv.end(), args.begin() + 1, args.end());
    const ProgramRun run = RunProgram(argv, std::chrono::seconds(120));
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    return run.out;
  }

  std::string Log() {
    const std::scoped_lock lock(logLock_);
    return log_;
  }

  std::mutex logLock_;
  std::string log_;  // guarded by logLock_
  std::unique_ptr<CRegFuncSrvr> store_;
  std::string root_;
  session::LoginSettings login_;
  AddressFailures failures_;
  std::unique_ptr<ssh::DomainSshServer> server_;
};

TEST_F(SessionLimitsTest, ChannelsBeyondTheCapAreRefusedWhileAnotherUserReadsAFile) {
  StartServer();
  const std::string output = Client({"channels", "100", "bob", kPassword, "hello.txt"});
  EXPECT_TRUE(Has(output, "opened 10 refused 90 (4)")) << output;
  EXPECT_TRUE(Has(output, "read hello from bob")) << output;
  EXPECT_TRUE(Has(Log(), "Channel open refused: 10 session channels open on this connection"));
}

TEST_F(SessionLimitsTest, CapsOfFilesAndListenersCountOverTheWholeConnection) {
  StartServer();
  struct Case {
    std::vector<std::string> args;
    std::string expected;
    std::string logged;
  };
  const Case cases[] = {
      // Two SFTP channels of one connection share its open files.
      {{"files", "80"},
       "opened 64 refused 16 (Failure)",
       "SFTP request refused: 64 files open on this connection"},
      {{"listeners", "6"},
       "bound 4 refused 2 (refused)",
       "Port forwarding refused for :0: 4 forward listeners open on this connection"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    const std::string output = Client(c.args);
    EXPECT_TRUE(Has(output, c.expected)) << output;
    EXPECT_TRUE(Has(Log(), c.logged));
  }
}

// While the connection's queued replies are at their bound, a second SFTP channel is not
// answered either; it is once the client reads the first.
TEST_F(SessionLimitsTest, QueuedSftpRepliesAreBoundedPerConnection) {
  StartServer();
  const std::string output = Client({"queued", "big", "256"});
  EXPECT_EQ(output, "held\nanswered\n");
}

TEST_F(SessionLimitsTest, ForwardsListenOnLoopbackWhateverAddressIsAsked) {
  StartServer();
  for (const char* address : {"", "0.0.0.0", "localhost", "127.0.0.1"}) {
    SCOPED_TRACE(address);
    EXPECT_EQ(Client({"bind", address}), "listening 127.0.0.1\n");
  }
}

// Ports of the domains' listeners and passive ranges, on any address, are not for forwards.
TEST_F(SessionLimitsTest, ForwardsNeverTakeAPortOfTheServersDomains) {
  const uint16_t ftp = ReservedPort();
  const uint16_t passive = ReservedPort();
  CSDomain domain;
  domain.id = 2;
  domain.name = "other";
  domain.ftpPort = ftp;
  domain.passivePortLow = passive;
  domain.passivePortHigh = passive;
  ASSERT_TRUE(store_->SaveDomain(domain));
  StartServer();
  for (const uint16_t port : {ftp, passive, Port()}) {
    SCOPED_TRACE(port);
    const std::string text = std::to_string(port);
    const ProgramRun run =
        RunProgram({kSystemPython, std::string(KEST_SSH_SERVER_TEST_DIR) + "/forward_client.py",
                    "listen", std::to_string(Port()), "alice", kPassword, text});
    EXPECT_EQ(run.out, "refused\n") << run.err;
    EXPECT_TRUE(Has(Log(), "Port forwarding refused for :" + text + ": a port of this server"));
  }
}

TEST_F(SessionLimitsTest, HostNamesWithControlBytesAreRefusedBeforeAnyLookUp) {
  StartServer();
  for (const char* host : {"127.0.0.1\\0evil", "127.0.0.1\\n", "127.0.0.1\\x7f"}) {
    SCOPED_TRACE(host);
    EXPECT_EQ(Client({"host", host}), "failed 2 Connect failed\nconnections 0\n");
  }
  EXPECT_TRUE(Has(Log(), "Forwarding refused: bad host name 127.0.0.1?evil"));
  EXPECT_EQ(Client({"host", "127.0.0.1"}), "opened\nconnections 1\n");
}

TEST_F(SessionLimitsTest, ConnectionsThatDoNotLogInAreClosedAfterTheLoginTimeLimit) {
  StartServer(
      [](ssh::DomainSshServer& s) { s.GetSettings().loginTimeLimit = std::chrono::seconds(3); });
  EXPECT_EQ(Client({"silent", "30"}), "closed\n");
  EXPECT_TRUE(Has(Log(), "Login time limit exceeded..."));
  // A login within the limit is not touched by it.
  EXPECT_EQ(Client({"read", "hello.txt"}), "read hello from alice\n");
}

// Silent connections from the loopback addresses given, that have not sent their identification
// line yet, each accepted before the next connects.
std::vector<platform::UniqueFd> SilentConnections(ssh::DomainSshServer& server,
                                                  const std::vector<const char*>& sources) {
  std::vector<platform::UniqueFd> silent;
  for (const char* source : sources) {
    platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in local{};
    local.sin_family = AF_INET;
    EXPECT_EQ(::inet_pton(AF_INET, source, &local.sin_addr), 1);
    EXPECT_EQ(::bind(fd.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local), 0);
    const auto* address = reinterpret_cast<const sockaddr*>(server.ListenerAddress(0));
    EXPECT_EQ(::connect(fd.get(), address, sizeof(sockaddr_in)), 0);
    silent.push_back(std::move(fd));
    const auto accepted = [&] {
      return server.Users().CountOpen().notLoggedIn >= static_cast<int>(silent.size());
    };
    for (int wait = 0; wait < 100 && !accepted(); ++wait)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return silent;
}

// True when the server closed the connection within 10 s (what it sent meanwhile is read).
bool ClosedByServer(int fd) {
  timeval timeout{10, 0};
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  char sink[4096];
  ssize_t n = 0;
  while ((n = ::recv(fd, sink, sizeof sink, 0)) > 0) {
  }
  return n == 0 || (n < 0 && errno == ECONNRESET);
}

// True when what the server sent has been read and the connection has not ended.
bool StillOpen(int fd) {
  char sink[4096];
  ssize_t n = 0;
  while ((n = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT)) > 0) {
  }
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

// Of four slots one is kept for logged-in connections: three silent connections take all the
// rest, so while none of them has waited long enough to give its slot up, a fourth connection is
// refused until one of them has gone.
TEST_F(SessionLimitsTest, ConnectionsNotLoggedInLeaveTheLoggedInShareOfSlots) {
  StartServer([](ssh::DomainSshServer& s) {
    s.GetSettings().maxSessions = 4;
    s.GetSettings().loginSlotTakeBackAfter = std::chrono::hours(1);
  });
  ASSERT_EQ(ssh::PreLoginSessionCap(4), 3);
  std::vector<platform::UniqueFd> silent =
      SilentConnections(*server_, {"127.0.0.2", "127.0.0.3", "127.0.0.4"});
  const std::string refused = Client({"read", "hello.txt"});
  EXPECT_TRUE(Has(refused, "refused")) << refused;
  EXPECT_TRUE(Has(Log(), "Too many users..."));
  EXPECT_FALSE(Has(Log(), "Login slot taken back"));
  silent.pop_back();
  for (int wait = 0; wait < 100 && server_->Users().CountOpen().notLoggedIn > 2; ++wait)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(Client({"read", "hello.txt"}), "read hello from alice\n");
}

// Once the connections not logged in fill their share and have waited 2 s, a newcomer takes the
// slot of the one accepted first when each address holds one; the others keep theirs.
TEST_F(SessionLimitsTest, ANewcomerTakesTheSlotOfTheConnectionThatWaitedLongest) {
  StartServer([](ssh::DomainSshServer& s) { s.GetSettings().maxSessions = 4; });
  std::vector<platform::UniqueFd> silent =
      SilentConnections(*server_, {"127.0.0.2", "127.0.0.3", "127.0.0.4"});
  std::this_thread::sleep_for(ssh::kLoginSlotTakeBackAfter);
  EXPECT_EQ(Client({"read", "hello.txt"}), "read hello from alice\n");
  const std::string log = Log();
  EXPECT_TRUE(Has(log, "[127.0.0.1] Login slot taken back from 127.0.0.2\n")) << log;
  EXPECT_FALSE(Has(log, "Too many users..."));
  EXPECT_TRUE(ClosedByServer(silent[0].get()));
  for (size_t i = 1; i < silent.size(); ++i) EXPECT_TRUE(StillOpen(silent[i].get())) << i;
}

// Of four slots, three are for connections not logged in, and while they are full one address may
// keep two of them. A third from that address is refused without taking a slot, though the others
// have waited long enough to give theirs up; a newcomer from elsewhere takes the slot of the
// address that holds two, not that of the lone connection that has waited longest.
TEST_F(SessionLimitsTest, OneAddressHoldsAPartOfTheSlotsForLoginsAndGivesThemUpFirst) {
  StartServer([](ssh::DomainSshServer& s) { s.GetSettings().maxSessions = 4; });
  ASSERT_EQ(ssh::PreLoginAddressCap(4), 2);
  std::vector<platform::UniqueFd> silent =
      SilentConnections(*server_, {"127.0.0.3", "127.0.0.2", "127.0.0.2"});
  std::this_thread::sleep_for(ssh::kLoginSlotTakeBackAfter);
  std::vector<platform::UniqueFd> further = SilentConnections(*server_, {"127.0.0.2"});
  EXPECT_TRUE(ClosedByServer(further[0].get()));
  EXPECT_TRUE(Has(Log(), "[127.0.0.2] Too many users...\n"));
  for (size_t i = 0; i < silent.size(); ++i) EXPECT_TRUE(StillOpen(silent[i].get())) << i;
  EXPECT_FALSE(Has(Log(), "Login slot taken back"));

  EXPECT_EQ(Client({"read", "hello.txt"}), "read hello from alice\n");
  const std::string log = Log();
  EXPECT_TRUE(Has(log, "[127.0.0.1] Login slot taken back from 127.0.0.2\n")) << log;
  EXPECT_TRUE(ClosedByServer(silent[1].get()));
  EXPECT_TRUE(StillOpen(silent[0].get()));
  EXPECT_TRUE(StillOpen(silent[2].get()));
}

// On an idle domain one address may open as many connections at once as its limit per address:
// eight SFTP logins, and ssh-keyscan's connection per key type, are all served and the address is
// not banned.
TEST_F(SessionLimitsTest, SeveralConnectionsAtOnceFromOneAddressAreServedOnAnIdleDomain) {
  login_.autoBansOff = false;
  login_.banSeconds = 60;
  StartServer([](ssh::DomainSshServer& s) {
    s.GetSettings().maxSessions = 20;
    s.GetSettings().maxPerAddress = 10;
  });
  EXPECT_EQ(Client({"together", "8"}), "read 8 refused 0\n");
  const ProgramRun keyscan =
      RunProgram({"ssh-keyscan", "-T", "10", "-p", std::to_string(Port()), "127.0.0.1"},
                 std::chrono::seconds(30));
  EXPECT_TRUE(Has(keyscan.out, " ecdsa-sha2-nistp256 ")) << keyscan.out << keyscan.err;
  EXPECT_EQ(Client({"read", "hello.txt"}), "read hello from alice\n");
  EXPECT_FALSE(Has(Log(), "Too many")) << Log();
}

// Below a full share of the slots for logins, the connection beyond the limit per address is
// refused for its address, and those before it keep their slots.
TEST_F(SessionLimitsTest, TheConnectionBeyondTheLimitPerAddressIsRefusedForItsAddress) {
  StartServer([](ssh::DomainSshServer& s) {
    s.GetSettings().maxSessions = 20;
    s.GetSettings().maxPerAddress = 10;
  });
  EXPECT_EQ(Client({"beyond", "10", "127.0.0.2"}), "further refused\nheld 10\n");
  const std::string log = Log();
  EXPECT_TRUE(Has(log, "[127.0.0.2] Too many users for this IP...\n")) << log;
  EXPECT_FALSE(Has(log, "Too many users...\n")) << log;
}

// Four addresses open 15 connections a second in all and hold each until the server closes it,
// without logging in; logins from a fifth address throughout get through, one of them sending its
// password twice the take-back wait after its key exchange.
TEST_F(SessionLimitsTest, FastFloodsFromFewAddressesDoNotKeepLoginsOut) {
  StartServer([](ssh::DomainSshServer& s) { s.GetSettings().maxSessions = 20; });
  const std::string output = Client({"burst", "4", "15", "14", "3", "5+4", "11"});
  EXPECT_EQ(output,
            "at 3: read hello from alice\nat 5: read hello from alice\n"
            "at 11: read hello from alice\n");
  const std::string log = Log();
  EXPECT_TRUE(Has(log, "[127.0.0.2] Too many users...")) << output;
  EXPECT_FALSE(Has(log, "[127.0.0.6] Too many")) << output;
}

// Twenty-four clients from as many addresses finish the key exchange, never log in and connect
// again once closed, the login time limit shortened from 120 s to 6 s: logins before, during and
// after the first round of the limit get through, and no refusal bans their address. The clients
// beyond the share of the slots for logins are refused and banned at first, so there are more of
// them than the share (15) and the connection limit (20) hold, however many are refused.
TEST_F(SessionLimitsTest, ClientsHoldingLoginSlotsDoNotKeepLoginsOut) {
  login_.autoBansOff = false;
  login_.banSeconds = 10;
  StartServer([](ssh::DomainSshServer& s) {
    s.GetSettings().maxSessions = 20;
    s.GetSettings().loginTimeLimit = std::chrono::seconds(6);
    s.GetSettings().endPauseBeforeLogin = std::chrono::milliseconds(2000);
  });
  const std::string output = Client({"flood", "24", "12", "3", "7", "10"});
  for (const char* at : {"at 3: ", "at 7: ", "at 10: "})
    EXPECT_TRUE(Has(output, std::string(at) + "read hello from alice\n")) << output;
  const std::string log = Log();
  EXPECT_TRUE(Has(log, "Login slot taken back from 127.0.0.")) << output;
  EXPECT_FALSE(Has(log, "[127.0.0.2] Too many")) << output;
}

}  // namespace
}  // namespace kest::test
