/*
 * Drives the FTP data channel object directly, with no server running. Each test builds a Control,
 * whose thread carries a chosen peer address, hands that thread to a CUT_FTPThreadData and plays
 * the data client with loopback sockets. Passive tests go through listen, connect, wait, accept
 * and send in one thread, which works because the kernel completes a connect to a listening socket
 * before anyone accepts it. They listen on port 0 and read the real port back from DataPort(), so
 * no test depends on a fixed free port.
 */
#include "ftp/CUT_FTPThreadData.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "platform/UniqueFd.h"
#include "records/CSUser.h"
#include "session/ClientDescriptors.h"

namespace {

// A colon in the text selects IPv6. Text that does not parse fails the running test but the
// function still returns, with the address part left zero.
sockaddr_storage Address(const char* text, unsigned port = 0) {
  sockaddr_storage address{};
  if (std::strchr(text, ':') != nullptr) {
    auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(static_cast<uint16_t>(port));
    EXPECT_EQ(inet_pton(AF_INET6, text, &v6.sin6_addr), 1);
  } else {
    auto& v4 = reinterpret_cast<sockaddr_in&>(address);
    v4.sin_family = AF_INET;
    v4.sin_port = htons(static_cast<uint16_t>(port));
    EXPECT_EQ(inet_pton(AF_INET, text, &v4.sin_addr), 1);
  }
  return address;
}

// The size must be that of the family's own structure, not of sockaddr_storage; every family but
// AF_INET6 is taken for IPv4.
socklen_t LengthOf(const sockaddr_storage& address) {
  return address.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

// A client socket connected to `target`:`port`, bound to `source` first when given.
platform::UniqueFd Connect(const char* target, unsigned port, const char* source = nullptr) {
  const sockaddr_storage to = Address(target, port);
  platform::UniqueFd fd(::socket(to.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (source != nullptr) {
    const sockaddr_storage from = Address(source);
    EXPECT_EQ(::bind(fd.get(), reinterpret_cast<const sockaddr*>(&from), LengthOf(from)), 0);
  }
  EXPECT_EQ(::connect(fd.get(), reinterpret_cast<const sockaddr*>(&to), LengthOf(to)), 0);
  return fd;
}

// A control connection whose peer is `peer`; its socket is one end of a socket pair.
class Control {
public:
  // A socket pair has no IP address, so the peer given here exists only as data in the thread.
  // Port 40000 is arbitrary: the data clients come from ports the kernel picks, so only the
  // address part can match.
  explicit Control(const char* peer) {
    int pair[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    client_.Reset(pair[1]);
    thread_.Attach({pair[0], kInvalidSocket, Address(peer, 40000), nullptr, 0});
  }
  CUT_WSThread& thread() { return thread_; }
  // The assertion leaves only Send() when the write fails or is short; the calling test goes on,
  // marked as failed.
  void Send(const std::string& text) { ASSERT_EQ(::write(client_.get(), text.data(), text.size()), static_cast<ssize_t>(text.size())); }

private:
  CUT_WSThread thread_;
  platform::UniqueFd client_;
};

TEST(CUT_FTPThreadDataTest, ListenChoosesAPortAndRefusesASecondListener) {
  Control control("127.0.0.1");
  CUT_FTPThreadData data(control.thread(), nullptr);
  const sockaddr_storage local = Address("127.0.0.1");
  ASSERT_EQ(data.ListenOnDataPort(0, 1, AF_INET, reinterpret_cast<const sockaddr*>(&local)), 0);
  EXPECT_TRUE(data.IsListening());
  EXPECT_GT(data.DataPort(), 0u);
  // 16 is the answer while this object already has a listener, whatever address is asked for.
  EXPECT_EQ(data.ListenOnDataPort(0, 1, AF_INET, nullptr), 16);
  data.CloseChannel();
  EXPECT_FALSE(data.IsListening());
}

TEST(CUT_FTPThreadDataTest, BusyPortGivesBindFailureAndLeavesNoListener) {
  Control control("127.0.0.1");
  CUT_FTPThreadData first(control.thread(), nullptr);
  const sockaddr_storage local = Address("127.0.0.1");
  ASSERT_EQ(first.ListenOnDataPort(0, 1, AF_INET, reinterpret_cast<const sockaddr*>(&local)), 0);
  CUT_FTPThreadData second(control.thread(), nullptr);
  // `first` must still be open here, since it is what keeps the port busy. The failed bind answers
  // 18, distinct from the 16 of an object that already listens.
  EXPECT_EQ(second.ListenOnDataPort(first.DataPort(), 1, AF_INET, reinterpret_cast<const sockaddr*>(&local)), 18);
  EXPECT_FALSE(second.IsListening());
}

TEST(CUT_FTPThreadDataTest, WaitTimesOutWithoutClient) {
  Control control("127.0.0.1");
  CUT_FTPThreadData data(control.thread(), nullptr);
  ASSERT_EQ(data.ListenOnDataPort(0, 1, AF_INET, nullptr), 0);
  // A wait of 0 seconds returns 1 when nobody has connected, and accepting after that gives 1 as
  // well.
  EXPECT_EQ(data.WaitForDataConnection(0), 1);
  EXPECT_EQ(data.AcceptDataConnection(), 1);
}

// An IPv6 listener on the any address takes the control connection's client over either family.
TEST(CUT_FTPThreadDataTest, IPv6AnyListenerAcceptsBothFamilies) {
  struct Case {
    const char* controlPeer;
    const char* connectTo;
  };
  for (const Case& c : {Case{"127.0.0.1", "127.0.0.1"}, Case{"::1", "::1"}}) {
    SCOPED_TRACE(c.connectTo);
    platform::UniqueFd probe(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_storage loopback = Address("::1");
    // Binding to ::1 is the test for IPv6 support, as a socket alone can be created on a host
    // without that address. The skip ends the whole test, not just this case.
    if (::bind(probe.get(), reinterpret_cast<const sockaddr*>(&loopback), LengthOf(loopback)) != 0) {
      GTEST_SKIP() << "no IPv6 loopback address";
    }
    Control control(c.controlPeer);
    CUT_FTPThreadData data(control.thread(), nullptr);
    ASSERT_EQ(data.ListenOnDataPort(0, 1, AF_INET6, nullptr), 0);
    platform::UniqueFd client = Connect(c.connectTo, data.DataPort());
    ASSERT_EQ(data.WaitForDataConnection(5), 0);
    ASSERT_EQ(data.AcceptDataConnection(), 0);
    ASSERT_EQ(data.SendBytes("hello", 5), 5);
    // The zeroed buffer is longer than the five bytes read, which leaves a terminator for the
    // string comparison.
    char buffer[8] = {};
    EXPECT_EQ(::read(client.get(), buffer, sizeof buffer), 5);
    EXPECT_STREQ(buffer, "hello");
  }
}

// A client from another address is closed at once; the control connection's client still gets
// the data connection.
TEST(CUT_FTPThreadDataTest, ForeignClientIsDroppedAndRealClientAccepted) {
  Control control("127.0.0.1");
  CUT_FTPThreadData data(control.thread(), nullptr);
  const sockaddr_storage local = Address("127.0.0.1");
  ASSERT_EQ(data.ListenOnDataPort(0, 1, AF_INET, reinterpret_cast<const sockaddr*>(&local)), 0);
  // The intruder connects first and is thus at the head of the queue. The wait answers 0 for it
  // too, so telling the clients apart is left to AcceptDataConnection(), which must go on to the
  // second one.
  platform::UniqueFd intruder = Connect("127.0.0.1", data.DataPort(), "127.0.0.2");
  ASSERT_EQ(data.WaitForDataConnection(5), 0);
  platform::UniqueFd client = Connect("127.0.0.1", data.DataPort(), "127.0.0.1");
  ASSERT_EQ(data.AcceptDataConnection(), 0);
  EXPECT_EQ(data.ForeignClientsRefused(), 1);
  char byte = 0;
  EXPECT_EQ(::read(intruder.get(), &byte, 1), 0);  // closed without a byte
  ASSERT_EQ(data.SendBytes("x", 1), 1);
  EXPECT_EQ(::read(client.get(), &byte, 1), 1);
  EXPECT_EQ(byte, 'x');
}

// The passive listener, the accepted data socket and an outbound one each count in the share of
// the session's user while they are open.
TEST(CUT_FTPThreadDataTest, ItsDescriptorsCountInTheUsersShareWhileOpen) {
  CSUser user;
  user.domainId = 1;
  user.id = 5;
  user.name = "dora";
  const std::shared_ptr<session::DescriptorShare> share = session::JoinDescriptorShare(user);
  Control control("127.0.0.1");
  CUT_FTPThreadData data(control.thread(), share);
  const sockaddr_storage local = Address("127.0.0.1");
  ASSERT_EQ(data.ListenOnDataPort(0, 1, AF_INET, reinterpret_cast<const sockaddr*>(&local)), 0);
  EXPECT_EQ(share->Held(), 1u);
  platform::UniqueFd client = Connect("127.0.0.1", data.DataPort());
  ASSERT_EQ(data.WaitForDataConnection(5), 0);
  ASSERT_EQ(data.AcceptDataConnection(), 0);
  // Listener and accepted socket are both open at this point, hence 2; CloseChannel() gives both
  // back.
  EXPECT_EQ(share->Held(), 2u);
  data.CloseChannel();
  EXPECT_EQ(share->Held(), 0u);

  // The target has no share, so its listener is not counted and the 1 below can only be the
  // outbound socket of `data`.
  CUT_FTPThreadData target(control.thread(), nullptr);
  ASSERT_EQ(target.ListenOnDataPort(0, 1, AF_INET, reinterpret_cast<const sockaddr*>(&local)), 0);
  ASSERT_EQ(data.ConnectTo(target.DataPort(), "127.0.0.1", 5, AF_INET, SOCK_STREAM, nullptr), 0);
  EXPECT_EQ(share->Held(), 1u);
  data.CloseChannel();
  EXPECT_EQ(share->Held(), 0u);
  // A connection that fails holds nothing.
  const unsigned closed = target.DataPort();
  // The port is read before the close, which leaves a port with no listener for the next connect
  // to fail on.
  target.CloseChannel();
  EXPECT_NE(data.ConnectTo(closed, "127.0.0.1", 5, AF_INET, SOCK_STREAM, nullptr), 0);
  EXPECT_EQ(share->Held(), 0u);
}

TEST(CUT_FTPThreadDataTest, OnlyAForeignClientGivesFailureAtTheDeadline) {
  Control control("127.0.0.1");
  CUT_FTPThreadData data(control.thread(), nullptr);
  const sockaddr_storage local = Address("127.0.0.1");
  ASSERT_EQ(data.ListenOnDataPort(0, 1, AF_INET, reinterpret_cast<const sockaddr*>(&local)), 0);
  platform::UniqueFd intruder = Connect("127.0.0.1", data.DataPort(), "127.0.0.2");
  ASSERT_EQ(data.WaitForDataConnection(1), 0);
  // The refused client leads to the same 1 as no client at all; only the refusal count tells the
  // two cases apart.
  EXPECT_EQ(data.AcceptDataConnection(), 1);
  EXPECT_EQ(data.ForeignClientsRefused(), 1);
}

TEST(CUT_FTPThreadDataTest, AbortTestReadsAborFromTheControlConnection) {
  struct Case {
    const char* sent;
    int expected;
  };
  // 0 means that an abort was read and 1 that none was. Leading blanks, lower case and the longer
  // word "abort" all count as an abort, while another command does not. The case that sends
  // nothing also shows that the check does not block on a silent connection.
  for (const Case& c : {Case{nullptr, 1}, Case{"ABOR\r\n", 0}, Case{"  abort \r\n", 0},
                        Case{"NOOP\r\n", 1}}) {
    SCOPED_TRACE(c.sent ? c.sent : "nothing");
    Control control("127.0.0.1");
    CUT_FTPThreadData data(control.thread(), nullptr);
    if (c.sent != nullptr) control.Send(c.sent);
    EXPECT_EQ(data.IsTransferAborted(), c.expected);
  }
}

}  // namespace
