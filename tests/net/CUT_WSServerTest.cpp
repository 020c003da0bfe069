/*
 * Runs the socket server on loopback addresses and checks what its clients receive, what it logs
 * and which sockets and threads it holds. A typical test sets up a RecordingServer, lets Running
 * bind it to a free port and launch the accept threads, and then connects from a chosen 127.0.0.x
 * source. Settings come before Running, because clients are accepted from then on. Accepting and
 * serving happen on other threads, so the tests wait for a status line or a connection count
 * before they rely on it. The tests that lower the descriptor limit change it for the whole
 * process and restore it before they check their results.
 */
#include "net/CUT_WSServer.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "net/CUT_ERR.h"
#include "net/CUT_SecureSocketClient.h"
#include "platform/DescriptorLimit.h"
#include "tests/net/TestPki.h"
#include "tests/net/WSTestSupport.h"
#include "tests/support/TempHome.h"

namespace {

using kest::test::ClosedWithoutWord;
using kest::test::ConnectFrom;
using kest::test::ConnectSocket;
using kest::test::MakeAddress;
using kest::test::ReceiveAtLeast;
using kest::test::RecordingServer;
using kest::test::SendText;
using namespace std::chrono_literals;

// The address family decides which structure the storage holds; anything but AF_INET6 is read as
// IPv4. ntohs turns the stored network byte order into the host's.
uint16_t PortOf(const sockaddr_storage& address) {
  return address.ss_family == AF_INET6
             ? ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port)
             : ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
}

std::string TextOf(const sockaddr_storage& address) {
  // 64 bytes hold the longest IPv6 text, and the zero fill makes the result an empty string if
  // inet_ntop fails.
  char text[64] = {};
  const void* bytes =
      address.ss_family == AF_INET6
          ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(&address)->sin6_addr)
          : static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(&address)->sin_addr);
  ::inet_ntop(address.ss_family, bytes, text, sizeof text);
  return text;
}

// The local addresses of the listening TCP sockets as `ss -ltn` shows them.
std::set<std::string> ListeningSockets() {
  std::set<std::string> found;
  FILE* pipe = ::popen("ss -ltnH 2>/dev/null", "r");
  // A failed start gives an empty set, and so does a missing ss, whose message is discarded. The
  // tests then fail on the expected sockets rather than here.
  if (pipe == nullptr) return found;
  char line[512];
  while (std::fgets(line, sizeof line, pipe)) {
    // The widths in the sscanf format are one less than these sizes, which leaves room for the
    // terminating zero.
    char state[64], local[128];
    unsigned long rq = 0, sq = 0;
    // The fourth column is the local address with its port. Lines with fewer columns are skipped.
    if (std::sscanf(line, "%63s %lu %lu %127s", state, &rq, &sq, local) == 4) found.insert(local);
  }
  ::pclose(pipe);
  return found;
}

// IPv6 addresses need brackets because they contain colons themselves: "::1" with port 2121
// becomes "[::1]:2121".
std::string SsName(const char* address, uint16_t port) {
  const std::string host = std::strchr(address, ':') ? "[" + std::string(address) + "]" : address;
  return host + ":" + std::to_string(port);
}

// Connects to the listener, reads the greeting and checks one echoed line.
bool Converses(const sockaddr_storage& to, const char* source = nullptr) {
  // A null source leaves the choice of the local address to the system.
  platform::UniqueFd client = ConnectFrom(source, to);
  if (!client.valid()) return false;
  // 11 is the length of "220 ready\r\n" and 12 below that of "echo: ping\r\n". The session stays
  // open after both, so waiting for the end of the stream would not return.
  if (ReceiveAtLeast(client.get(), 11) != "220 ready\r\n") return false;
  if (!SendText(client.get(), "ping\r\n")) return false;
  return ReceiveAtLeast(client.get(), 12) == "echo: ping\r\n";
}

// A server listening on 127.0.0.1 with an ephemeral port, accepting.
struct Running {
  // Binding has to come before launching, since the accept threads serve the bound listeners. The
  // checks are the non-fatal kind because a fatal one cannot be used in a constructor.
  explicit Running(RecordingServer& server, const char* addresses = "127.0.0.1") : server(server) {
    EXPECT_EQ(server.BindListeners(0, 16, 0, addresses), 0);
    EXPECT_EQ(server.LaunchAcceptThreads(), 0);
  }
  // The index must be below ListenerCount(), as ListenerAddress gives null beyond it and the
  // result is dereferenced.
  sockaddr_storage Address(int index = 0) const { return *server.ListenerAddress(index); }
  // Not owned: the server must outlive this object, so tests declare it first.
  RecordingServer& server;
};

// Linux keeps one entry per thread in this directory, the calling thread included; "." and ".."
// are skipped.
size_t ThreadCount() {
  size_t count = 0;
  DIR* tasks = ::opendir("/proc/self/task");
  while (const dirent* entry = ::readdir(tasks)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(tasks);
  return count;
}

TEST(CUT_WSServerTest, ConnectionLimitTakesOneTo32000Only) {
  RecordingServer server;
  EXPECT_EQ(server.ConnectionLimit(), 20);
  const struct {
    int limit;
    int result;
    // The cases run in order on one server: three refusals leave the initial 20 in place, then 1
    // and 32000 are taken. An accepted value is also the return value, a refused one gives -1.
    int after;
  } cases[] = {{0, -1, 20}, {32001, -1, 20}, {-5, -1, 20}, {1, 1, 1}, {32000, 32000, 32000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    EXPECT_EQ(server.SetConnectionLimit(c.limit), c.result);
    EXPECT_EQ(server.ConnectionLimit(), c.after);
  }
}

TEST(CUT_WSServerTest, ListenerMatrixBindsEveryAddressWithEveryPort) {
  RecordingServer server;
  const uint16_t p1 = kest::test::ReservedPort();
  const uint16_t p2 = kest::test::ReservedPort();
  // Equal ports would make the second bind of each address fail for a reason that has nothing to
  // do with the test.
  ASSERT_NE(p1, p2);
  server.SetPortList(std::to_string(p1) + ", " + std::to_string(p2));
  // Empty entries and blanks are skipped, so this list names two addresses. As the port list has
  // two entries, port 21 is not bound and is only what GetPort() reports.
  ASSERT_EQ(server.BindListeners(21, 16, 0, ",127.0.0.1,, ::1 ,"), 0);
  ASSERT_EQ(server.LaunchAcceptThreads(), 0);
  EXPECT_EQ(server.LaunchAcceptThreads(), CUT_ERR::kError);  // already running
  EXPECT_EQ(server.GetPort(), 21);
  // Two addresses with two ports each.
  ASSERT_EQ(server.ListenerCount(), 4);

  const std::set<std::string> listening = ListeningSockets();
  for (const char* address : {"127.0.0.1", "::1"}) {
    for (const uint16_t port : {p1, p2}) {
      SCOPED_TRACE(SsName(address, port));
      EXPECT_EQ(listening.count(SsName(address, port)), 1u);
      EXPECT_TRUE(Converses(MakeAddress(address, port)));
    }
  }
  const std::vector<std::string> log = server.ServerLogLines();
  ASSERT_EQ(log.size(), 4u);
  // Ports run within addresses: entry 0 is the first address with the first port, and entry 3 the
  // second address with the second port.
  EXPECT_EQ(log[0], "Accepting connections on 127.0.0.1 (" + std::to_string(p1) + ")...");
  EXPECT_EQ(log[3], "Accepting connections on ::1 (" + std::to_string(p2) + ")...");
}

TEST(CUT_WSServerTest, SinglePortListUsesThePortArgument) {
  RecordingServer server;
  const uint16_t port = kest::test::ReservedPort();
  // A list with a single entry does not count as a list: the port argument is bound and the 1 is
  // ignored.
  server.SetPortList("1");
  ASSERT_EQ(server.BindListeners(port, 16, 0, "127.0.0.1"), 0);
  ASSERT_EQ(server.ListenerCount(), 1);
  EXPECT_EQ(PortOf(*server.ListenerAddress(0)), port);
}

TEST(CUT_WSServerTest, UnspecifiedIPv6ListensOnTheIPv6LoopbackBesideTheIPv4OnesOfItsList) {
  // What `ss` shows on the port, and the clients that get an answer.
  struct Case {
    const char* list;
    std::multiset<std::string> listening;
    std::set<std::string> answered;
  };
  // "::" is narrowed to ::1, so on its own it leaves IPv4 clients without an answer. It must also
  // share its port with an IPv4 listener in either order, which a dual-stack "::" socket could not
  // do beside 0.0.0.0.
  const Case cases[] = {
      {"::", {"[::1]"}, {"::1"}},
      {"::, 0.0.0.0", {"[::1]", "0.0.0.0"}, {"127.0.0.1", "::1"}},
      {"0.0.0.0, ::", {"0.0.0.0", "[::1]"}, {"127.0.0.1", "::1"}},
      {"::, localhost", {"[::1]", "127.0.0.1"}, {"127.0.0.1", "::1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    RecordingServer server;
    const uint16_t port = kest::test::ReservedPort();
    ASSERT_EQ(server.BindListeners(port, 16, 0, c.list), 0) << server.LastErrorText().value_or("");
    ASSERT_EQ(server.LaunchAcceptThreads(), 0);
    std::multiset<std::string> listening;
    // The colon makes the whole port match: ":21" does not fit an address that ends in ":5021".
    const std::string suffix = ":" + std::to_string(port);
    for (const std::string& local : ListeningSockets()) {
      // Cuts the port off, so "[::1]:5021" is compared as "[::1]".
      if (local.ends_with(suffix)) listening.insert(local.substr(0, local.size() - suffix.size()));
    }
    EXPECT_EQ(listening, c.listening);
    for (const char* client : {"127.0.0.1", "::1"})
      EXPECT_EQ(Converses(MakeAddress(client, port)), c.answered.contains(client)) << client;
  }
}

TEST(CUT_WSServerTest, ElevenAddressesBindOnlyTen) {
  RecordingServer server;
  std::string list;
  for (int i = 1; i <= 11; ++i) list += "127.0.0." + std::to_string(i) + ",";
  // The surplus address is no error: the call returns 0 and the list ends after ten.
  ASSERT_EQ(server.BindListeners(0, 16, 0, list.c_str()), 0);
  EXPECT_EQ(server.ListenerCount(), 10);
  // Index 9 is the tenth address in list order, so it is the last entry that was dropped.
  EXPECT_EQ(TextOf(*server.ListenerAddress(9)), "127.0.0.10");
  EXPECT_EQ(server.ListenerAddress(10), nullptr);
}

TEST(CUT_WSServerTest, BindFailureNamesAddressPortAndError) {
  // Filled in by ListenLoopback with the port it took. The descriptor below keeps that port
  // occupied while the server tries to bind it.
  uint16_t port = 0;
  platform::UniqueFd taken = kest::test::ListenLoopback(port);
  RecordingServer server;
  EXPECT_EQ(server.BindListeners(port, 16, 0, "127.0.0.1"), CUT_ERR::kSocketBindFailed);
  // The number is the Winsock code for an address in use, while the words in brackets are the
  // Linux text for the same error.
  EXPECT_EQ(server.LastErrorText().value_or(""),
            "Bind on 127.0.0.1 port (" + std::to_string(port) +
                ") failed... Error - 10048 (Address already in use)");
  // After a failed bind the port argument is not kept.
  EXPECT_EQ(server.GetPort(), -1);
}

TEST(CUT_WSServerTest, ListenerWithoutADescriptorLeftNamesTheSystemText) {
  RecordingServer server;
  // A first call that changes a member, while descriptors are left for the sanitizer's type check
  // of the server's own code.
  server.SetDomain(0, {});
  ASSERT_EQ(server.ListenerCount(), 0);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  // A small limit keeps the loop below short.
  low.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<platform::UniqueFd> filler;
  // Duplicates a descriptor until the system refuses, so that the server's own socket call is the
  // one that fails.
  for (;;) {
    platform::UniqueFd fd(::dup(STDERR_FILENO));
    if (!fd.valid()) break;
    filler.push_back(std::move(fd));
  }
  // The result and text are stored and checked only after the limit is back. A fatal check before
  // that would leave the whole process without descriptors for the tests that follow.
  const int result = server.BindListeners(0, 16, 0, "127.0.0.1");
  const std::string text = server.LastErrorText().value_or("");
  filler.clear();
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_EQ(result, CUT_ERR::kSocketCreateFailed);
  EXPECT_EQ(text, "Socket for 127.0.0.1 port (0) failed... Error - 10024 (Too many open files)");
}

TEST(CUT_WSServerTest, UnresolvableNameGives99AndNamesIt) {
  RecordingServer server;
  const std::string bad(70, 'a');  // a label too long for any DNS query
  EXPECT_EQ(server.BindListeners(0, 16, 0, ("127.0.0.1," + bad).c_str()), CUT_ERR::kBadHostname);
  EXPECT_EQ(server.LastErrorText().value_or(""), bad);
  EXPECT_EQ(server.ListenerCount(), 1);  // what was bound stays
}

TEST(CUT_WSServerTest, AccessListDecidesBySourceAddress) {
  RecordingServer server;
  // The deny range covers .3 and .4, and the allow entry takes .4 out again because it wins over
  // the deny list. The ban refuses .5 although no list names it, and .2 is admitted because
  // nothing matches it.
  server.AccessList().AddRangeText(CUT_AccessControl::kDenyList, "127.0.0.3", "127.0.0.4");
  server.AccessList().AddRangeText(CUT_AccessControl::kAllowList, "127.0.0.4", nullptr);
  server.AccessList().AddTemporaryBanText("127.0.0.5", 60, 0);
  Running running(server);
  EXPECT_TRUE(Converses(running.Address(), "127.0.0.2"));
  EXPECT_TRUE(Converses(running.Address(), "127.0.0.4"));
  for (const char* refused : {"127.0.0.3", "127.0.0.5"}) {
    SCOPED_TRACE(refused);
    platform::UniqueFd client = ConnectFrom(refused, running.Address());
    ASSERT_TRUE(client.valid());
    // A refused address is closed without a single byte, unlike a client over the connection
    // limit, which gets a text.
    EXPECT_TRUE(ClosedWithoutWord(client.get()));
    EXPECT_TRUE(server.WaitForStatus(std::string("IP ") + refused + " blocked"));
  }
}

TEST(CUT_WSServerTest, MappedIPv6PeersAreJudgedAsIPv4) {
  RecordingServer server;
  server.AccessList().AddRangeText(CUT_AccessControl::kDenyList, "127.0.0.3", nullptr);
  // This listener is an IPv6 socket that takes IPv4 clients and reports them as ::ffff:a.b.c.d.
  // The rule above is written in IPv4 form and must still match.
  Running running(server, "::ffff:127.0.0.1");
  ASSERT_EQ(running.Address().ss_family, AF_INET6);
  // The client connects by plain IPv4, using the port that the IPv6 socket was given.
  const sockaddr_storage target = MakeAddress("127.0.0.1", PortOf(running.Address()));
  platform::UniqueFd refused = ConnectFrom("127.0.0.3", target);
  ASSERT_TRUE(refused.valid());
  EXPECT_TRUE(ClosedWithoutWord(refused.get()));
  EXPECT_TRUE(server.WaitForStatus("IP 127.0.0.3 blocked"));

  platform::UniqueFd admitted = ConnectFrom("127.0.0.2", target);
  ASSERT_EQ(ReceiveAtLeast(admitted.get(), 11), "220 ready\r\n");
  // The connection is entered by a server thread, so the test waits for the count before it walks
  // the list.
  ASSERT_TRUE(server.WaitForCount(1));
  server.ForEachConnection([](CUT_WSThread& connection, pid_t) {
    EXPECT_EQ(connection.PeerAddressText(), "127.0.0.2");
  });
  // Port 0 matches a client that has another port, so only the address is compared.
  const sockaddr_storage plain = MakeAddress("127.0.0.2", 0);
  EXPECT_EQ(server.CountConnectionsFrom(reinterpret_cast<const sockaddr*>(&plain)), 1);
}

TEST(CUT_WSServerTest, ClientOverTheConnectionLimitGetsTheRefusal) {
  RecordingServer server;
  ASSERT_EQ(server.SetConnectionLimit(2), 2);
  Running running(server);
  std::vector<platform::UniqueFd> held;
  for (int i = 0; i < 2; ++i) {
    held.push_back(ConnectFrom(nullptr, running.Address()));
    ASSERT_EQ(ReceiveAtLeast(held.back().get(), 11), "220 ready\r\n");
  }
  ASSERT_TRUE(server.WaitForCount(2));
  platform::UniqueFd third = ConnectFrom(nullptr, running.Address());
  // The line is sent without waiting for a greeting, because the third client gets no session,
  // only the refusal and the end of the stream.
  ASSERT_TRUE(SendText(third.get(), "hello\r\n"));
  EXPECT_EQ(kest::test::ReceiveAll(third.get()), "Too Many Connections, Please Try Later.");
  // The refused client must not take up a place.
  EXPECT_EQ(server.ConnectionCount(), 2);

  held.pop_back();  // one leaves: the next client is served again
  // The session notices the closed client on its own thread; connecting before its entry is gone
  // could meet the limit again.
  ASSERT_TRUE(server.WaitForCount(1));
  EXPECT_TRUE(Converses(running.Address()));
}

TEST(CUT_WSServerTest, PerAddressLimitClosesAtAcceptOnlyAboveTheLimit) {
  RecordingServer server;
  // The check at accept looks at the connections already present: the third client finds two,
  // which is not above 2, and is let in. The fourth finds three and is closed.
  server.SetPerAddressLimit(2);
  Running running(server);
  std::vector<platform::UniqueFd> held;
  for (int i = 0; i < 3; ++i) {  // the third is still handed over: its session decides
    held.push_back(ConnectFrom("127.0.0.5", running.Address()));
    ASSERT_EQ(ReceiveAtLeast(held.back().get(), 11), "220 ready\r\n");
    // The next client must meet the updated count, otherwise the fourth could slip in before the
    // third is entered.
    ASSERT_TRUE(server.WaitForCount(i + 1));
  }
  platform::UniqueFd fourth = ConnectFrom("127.0.0.5", running.Address());
  EXPECT_TRUE(ClosedWithoutWord(fourth.get()));
  EXPECT_TRUE(server.WaitForStatus("IP 127.0.0.5 blocked"));
  // Connections of another address do not count towards this limit.
  EXPECT_TRUE(Converses(running.Address(), "127.0.0.6"));
  const sockaddr_storage from = MakeAddress("127.0.0.5", 0);
  EXPECT_EQ(server.CountConnectionsFrom(reinterpret_cast<const sockaddr*>(&from)), 3);
}

TEST(CUT_WSServerTest, CountsIPv6AddressesByAllSixteenBytes) {
  RecordingServer server;
  // These objects are never started; Attach only gives them a peer address. The server keeps
  // pointers to them and, being declared first, is destroyed last, so they have to be removed
  // before the test ends.
  CUT_WSThread first, second, mapped;
  auto attach = [&](CUT_WSThread& connection, const char* address) {
    CUT_WSThread::Attachment attachment;
    attachment.peer = MakeAddress(address, 1000);
    connection.Attach(attachment);
  };
  // The first two addresses differ only in their last byte, so a comparison that looked at the
  // first bytes alone would count two for either of them.
  attach(first, "2001:db8::1");
  attach(second, "2001:db8::2");
  attach(mapped, "::ffff:192.0.2.7");
  server.AddConnection(&first, 101, -1);
  server.AddConnection(&second, 102, -1);
  server.AddConnection(&mapped, 103, -1);
  auto count = [&](const char* address) {
    const sockaddr_storage peer = MakeAddress(address, 0);
    return server.CountConnectionsFrom(reinterpret_cast<const sockaddr*>(&peer));
  };
  EXPECT_EQ(count("2001:db8::1"), 1);
  EXPECT_EQ(count("2001:db8::3"), 0);
  EXPECT_EQ(count("192.0.2.7"), 1);
  // A null address counts nothing and is not dereferenced.
  EXPECT_EQ(server.CountConnectionsFrom(nullptr), 0);
  EXPECT_EQ(server.FindConnection(102), &second);
  EXPECT_EQ(server.ConnectionCount(), 3);
  server.RemoveConnection(102);
  EXPECT_EQ(server.FindConnection(102), nullptr);
  server.RemoveConnection(101);
  server.RemoveConnection(103);
  EXPECT_EQ(server.ConnectionCount(), 0);
}

TEST(CUT_WSServerTest, StopWithSessionsOpenEndsEveryThreadQuickly) {
  // ThreadSanitizer starts a thread of its own with the first other thread: not one of ours.
  std::thread([] {}).join();
  // Taken before the server exists, so that the comparison at the end covers its accept threads
  // and its sessions.
  const size_t threadsBefore = ThreadCount();
  // Declared outside the block so that the clients stay connected during the stop. The sessions
  // must end because of Shutdown and not because their clients left.
  std::vector<platform::UniqueFd> clients;
  std::chrono::steady_clock::duration stopTook{};
  {
    RecordingServer server;
    Running running(server, "127.0.0.1, ::1");
    for (int i = 0; i < 6; ++i) {
      // Alternates between the two listeners, which puts three sessions on each.
      clients.push_back(ConnectFrom(nullptr, running.Address(i % 2)));
      ASSERT_EQ(ReceiveAtLeast(clients.back().get(), 11), "220 ready\r\n");
    }
    ASSERT_TRUE(server.WaitForCount(6));
    const auto start = std::chrono::steady_clock::now();
    server.Shutdown();
    stopTook = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(server.ConnectionCount(), 0);
    EXPECT_EQ(server.ListenerCount(), 0);
  }
  // The sessions are idle, waiting for a line; a stop that waited for their clients would not come
  // back in this time.
  EXPECT_LT(stopTook, 3s);
  // The stream ends without a farewell text.
  for (platform::UniqueFd& client : clients) EXPECT_EQ(kest::test::ReceiveAll(client.get()), "");
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  // A finished thread can stay listed in /proc for a moment, so the count is polled for up to two
  // seconds instead of read once.
  while (ThreadCount() != threadsBefore && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(ThreadCount(), threadsBefore);
}

TEST(CUT_WSServerTest, ExceptionEndsOnlyThatSessionAndTheFirstIsReported) {
  kest::test::TempHome home;
  RecordingServer server;
  Running running(server);
  // The report is expected in the temporary home, which is set up before the server and outlives
  // it.
  const std::filesystem::path report = home.path() / "coredump.log";
  std::string firstReport;
  // The second round shows that the server still serves after an exception and that the report
  // keeps the first one.
  for (int round = 0; round < 2; ++round) {
    platform::UniqueFd client = ConnectFrom(nullptr, running.Address());
    ASSERT_EQ(ReceiveAtLeast(client.get(), 11), "220 ready\r\n");
    ASSERT_TRUE(SendText(client.get(), "THROW\r\n"));
    EXPECT_EQ(kest::test::ReceiveAll(client.get()), "");
    EXPECT_TRUE(server.WaitForStatus("Exception - CFTPThread: boom"));
    // A new client right after the exception is served, so only the throwing session ended.
    EXPECT_TRUE(Converses(running.Address()));
    std::ifstream in(report, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The first round only stores the text; the comparison below means something from the second
    // round on.
    if (round == 0) firstReport = text;
    // A second exception rewrites nothing.
    EXPECT_EQ(text, firstReport);
  }
  EXPECT_NE(firstReport.find("Exception in Exception - CFTPThread.\r\nException text: boom\r\n"),
            std::string::npos)
      << firstReport.substr(0, 300);
}

TEST(CUT_WSServerTest, MissingReverseRecordGetsTheRefusal) {
  RecordingServer server;
  // Both settings are made before Running launches the accept threads, so the first client already
  // meets them.
  server.SetReverseLookupRequired(true);
  server.reverseRecord = false;
  Running running(server);
  platform::UniqueFd client = ConnectFrom(nullptr, running.Address());
  ASSERT_TRUE(SendText(client.get(), "hello\r\n"));
  EXPECT_EQ(kest::test::ReceiveAll(client.get()), "Reverse lookup failed...");
}

TEST(CUT_WSServerTest, BaseSessionAnswersOneLine) {
  RecordingServer server;
  // Replaces the recording sessions with the base class, whose own behaviour is one fixed line
  // followed by the end of the connection.
  server.SetFactory([] { return std::make_unique<CUT_WSThread>(); });
  Running running(server);
  platform::UniqueFd client = ConnectFrom(nullptr, running.Address());
  ASSERT_TRUE(SendText(client.get(), "anything\r\n"));
  EXPECT_EQ(kest::test::ReceiveAll(client.get()), "Connect successful ... Disconnecting.");
}

TEST(CUT_WSServerTest, WelcomeTextIsTheNamedFileOrTheValueItself) {
  kest::test::TempHome home;
  const std::string file = (home.path() / "welcome.txt").string();
  std::ofstream(file) << "Welcome\r\nto the site";
  RecordingServer server;
  // A failed load is not remembered: the same call succeeds below once the values are there.
  EXPECT_FALSE(server.WelcomeText().has_value());  // the domain cannot be loaded yet
  // DA names an existing file, so its content is the text. DB names none, so the value itself is
  // used.
  server.domainValues = {{"DA", file}, {"DB", "See you"}};
  EXPECT_EQ(server.WelcomeText().value_or(""), "Welcome\r\nto the site");
  EXPECT_EQ(server.GoodbyeText().value_or(""), "See you");
  // Changes the source after the first load; the next check shows that the text kept in memory is
  // returned.
  server.domainValues = {{"DA", "changed"}};
  EXPECT_EQ(server.WelcomeText().value_or(""), "Welcome\r\nto the site");  // loaded once
}

TEST(CUT_WSServerTest, ImplicitTlsSessionsRunOverTheTlsLayer) {
  kest::test::TempHome home;
  const uint32_t mask = net::SP_PROT_TLS1_2_SERVER | net::SP_PROT_TLS1_3_SERVER;
  // Declared before the server, which is given its certificate, so that it is destroyed after the
  // server.
  const kest::test::tls::TestIdentity identity = kest::test::tls::MakeIdentity({});
  RecordingServer server;
  // TLS, protocols and certificate have to be in place before Running, since a session starts its
  // handshake before the greeting.
  server.EnableTls(true);
  server.SetProtocolMask(mask);
  server.SetCertificateContext(identity.Certificate());
  Running running(server);

  platform::UniqueFd fd = ConnectFrom(nullptr, running.Address());
  CUT_SecureSocketClient client;
  client.EnableTls(true);
  // The certificate is made for this test alone, so the client is told not to check it.
  client.SetPeerCheckMode(net::kPeerCheckNone);
  client.SetProtocolMask(mask);
  ASSERT_EQ(client.StartTls(fd.get(), "localhost"), 0);
  // One call may return fewer bytes than wanted, so it repeats until enough have come. At the end
  // of the stream or on an error it returns what it has, and the comparison fails instead of
  // hanging.
  auto receive = [&](size_t wanted) {
    std::string got;
    char block[256];
    while (got.size() < wanted) {
      const int n = client.SocketRecv(fd.get(), block, sizeof block, 0);
      if (n <= 0) break;
      got.append(block, static_cast<size_t>(n));
    }
    return got;
  };
  EXPECT_EQ(receive(11), "220 ready\r\n");
  const std::string lines = "one\r\ntwo\r\n";  // two lines in one record: read by peeking
  ASSERT_EQ(client.SocketSend(fd.get(), lines.data(), lines.size(), 0),
            static_cast<int>(lines.size()));
  // Two echoes of 11 bytes each. The second shows that the line left over from the first read is
  // not lost.
  EXPECT_EQ(receive(22), "echo: one\r\necho: two\r\n");

  // A client that speaks no TLS gets no session, and the failure is on record.
  platform::UniqueFd plain = ConnectFrom(nullptr, running.Address());
  ASSERT_TRUE(SendText(plain.get(), "USER plain text\r\n"));
  // Only the absence of the greeting is checked, because a TLS server may answer bad input with an
  // alert of a few bytes.
  EXPECT_EQ(kest::test::ReceiveAll(plain.get()).find("220"), std::string::npos);
  EXPECT_FALSE(server.StatusLines().empty());
  EXPECT_TRUE(server.LastErrorText().has_value());
}

TEST(CUT_WSServerTest, TransientAcceptErrorIsLoggedAndTheListenerGoesOn) {
  RecordingServer server;
  Running running(server);
  {
    // One whole connection first, its thread ended: the sanitizers' first checks of a path may
    // need a descriptor.
    const size_t threadsBefore = ThreadCount();
    platform::UniqueFd first = ConnectFrom(nullptr, running.Address());
    ASSERT_TRUE(first.valid());
    EXPECT_EQ(ReceiveAtLeast(first.get(), 11), "220 ready\r\n");
    // Assigning an empty descriptor closes the client, which ends its session.
    first = platform::UniqueFd();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The session's thread must be gone before free descriptors are looked for; one that closed
    // its socket later would free a number and let the accept succeed.
    while (ThreadCount() != threadsBefore && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  rlimit original{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
  // The client's socket first; then the limit leaves no descriptor free, before the connection
  // arrives, so the accept fails with EMFILE until the limit is raised.
  const sockaddr_storage& address = running.Address();
  platform::UniqueFd client(::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(client.valid());
  // F_DUPFD_CLOEXEC returns the lowest free number, which is released again at once.
  const int lowestFree = ::fcntl(client.get(), F_DUPFD_CLOEXEC, 0);
  ASSERT_GE(lowestFree, 0);
  ::close(lowestFree);
  rlimit low = original;
  // The limit is one above the highest number allowed. If 12 is the lowest free one, a limit of 12
  // permits only 0 to 11, which are all in use, so accept finds none.
  low.rlim_cur = static_cast<rlim_t>(lowestFree);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  // Connecting succeeds although nobody can accept, because the kernel completes the handshake and
  // queues the connection.
  const bool connected = ConnectSocket(client.get(), address);
  const bool logged = connected && server.WaitForStatus("Error on accept() - 10024");
  // Restored before the outcome is checked, so that a failed check cannot leave the low limit to
  // the tests that follow.
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &original), 0);
  ASSERT_TRUE(connected);
  EXPECT_TRUE(logged);
  // The same connection is served once the limit is up: the failed accept left it in the queue and
  // did not end the listener.
  EXPECT_EQ(ReceiveAtLeast(client.get(), 11), "220 ready\r\n");
}

// The window's servers and the service's alike: while no more than the process's own share of
// descriptors is free, the listener leaves its clients in the queue and says so once.
TEST(CUT_WSServerTest, TheListenerRestsWhileOnlyTheProcesssOwnDescriptorsAreFree) {
  RecordingServer server;
  Running running(server);
  const sockaddr_storage& address = running.Address();
  platform::UniqueFd client(::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(client.valid());
  // Enough open that the limit leaves the process its whole share (a quarter of a small limit).
  std::vector<platform::UniqueFd> held;
  while (held.size() < 4 * platform::kOwnFileDescriptors) held.emplace_back(::dup(client.get()));
  rlimit original{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
  const std::optional<size_t> open = platform::CountOpenDescriptors();
  ASSERT_TRUE(open.has_value());
  rlimit low = original;
  // Leaves eight fewer descriptors free than the process keeps for itself. If that share were 32,
  // 24 would be free: accept could still succeed, so it is the server's own rule that has to hold
  // it back.
  low.rlim_cur = static_cast<rlim_t>(*open + platform::kOwnFileDescriptors - 8);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  const bool connected = ConnectSocket(client.get(), address);
  const bool logged = connected && server.WaitForStatus("Error on accept() - 10024");
  pollfd greeting{client.get(), POLLIN, 0};
  // Waits up to 1.5 seconds for a greeting; 0 means that none came, so the client was still
  // waiting in the queue.
  const int early = ::poll(&greeting, 1, 1500);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &original), 0);
  ASSERT_TRUE(connected);
  EXPECT_TRUE(logged);
  EXPECT_EQ(early, 0) << "accepted with " << platform::kOwnFileDescriptors - 8 << " free";
  // With the limit raised, the waiting client is served without connecting again.
  EXPECT_EQ(ReceiveAtLeast(client.get(), 11), "220 ready\r\n");
  // The listener also reports the end of the pause, so the log shows how it ended as well as how
  // it began.
  EXPECT_TRUE(server.WaitForStatus("Accepting again after "));
}

}  // namespace
