// TLS behaviour of the socket layer between our own server and client over a socket pair.
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <chrono>
#include <thread>

#include "TestPki.h"
#include "TlsTestSupport.h"
#include "net/CUT_CertificateStore.h"
#include "net/CUT_ERR.h"
#include "tests/support/TempHome.h"

namespace kest::test::tls {
namespace {

using net::SP_PROT_TLS1_2_SERVER;
using net::SP_PROT_TLS1_3_SERVER;

// Counts the raw bytes still in the kernel's socket buffer. Data the TLS layer has already taken
// out and decrypted is not included; -1 remains if the query fails.
int PendingBytes(int fd) {
  int waiting = -1;
  ::ioctl(fd, FIONREAD, &waiting);
  return waiting;
}

// Holds one server and one client on the two ends of a socket pair. Settings stay on both objects
// between handshakes, so a test that connects repeatedly swaps in a new pair and calls ReleaseSspi
// on both before the next Establish.
class TlsPairTest : public ::testing::Test {
 protected:
  // Configures both ends and runs both handshakes; the results of StartTls.
  std::pair<int, int> Handshake(uint32_t mask = SP_PROT_TLS1_2_SERVER | SP_PROT_TLS1_3_SERVER) {
    server.EnableTls(true);
    server.SetProtocolMask(mask);
    // A certificate or search subject chosen by the test is left alone; otherwise the fixture's
    // identity is used.
    if (!server.Certificate().GetContext() && server.CertificateSubject().empty()) {
      server.SetCertificateContext(identity.Certificate());
    }
    client.EnableTls(true);
    // The identity is self-signed and in no store, so a checking client would refuse it.
    client.SetPeerCheckMode(net::kPeerCheckNone);
    client.SetProtocolMask(mask);
    int clientResult = -1;
    // Each side waits for the other's messages during the handshake, so on a single thread the
    // first StartTls would block.
    std::thread peer([&] { clientResult = client.StartTls(sockets.client, "localhost"); });
    const int serverResult = server.StartTls(sockets.server, "");
    // Wakes a client that still waits for the server's part of the handshake; without it the join
    // could hang.
    if (serverResult != 0) ::shutdown(sockets.server, SHUT_RDWR);
    peer.join();
    return {serverResult, clientResult};
  }

  void Establish(uint32_t mask = SP_PROT_TLS1_2_SERVER | SP_PROT_TLS1_3_SERVER) {
    ASSERT_EQ(Handshake(mask), std::make_pair(0, 0));
  }

  TempHome home;
  SocketPair sockets;
  RecordingServer server;
  RecordingClient client;
  TestIdentity identity = MakeIdentity({});
};

TEST_F(TlsPairTest, ReadingOneByteAtATimeDecryptsTheRecordOnce) {
  Establish();
  const std::string text = "hello world\r\n";
  ASSERT_EQ(client.SocketSend(sockets.client, text.data(), text.size(), 0),
            static_cast<int>(text.size()));
  std::string received;
  for (size_t i = 0; i < text.size(); ++i) {
    char byte = 0;
    ASSERT_EQ(server.SocketRecv(sockets.server, &byte, 1, 0), 1);
    received += byte;
    // The whole record left the socket with the first byte; the rest comes from the buffer.
    EXPECT_EQ(PendingBytes(sockets.server), 0);
    // The result tells whether data is held, not how much: of the 13 bytes, 12 remain after the
    // first read and the answer is 1; after the last read it is 0.
    EXPECT_EQ(server.SocketBytesWaiting(sockets.server), i + 1 < text.size() ? 1 : 0);
  }
  EXPECT_EQ(received, text);
}

TEST_F(TlsPairTest, LargeSendsArriveWhole) {
  Establish();
  // A TLS record holds at most 16384 bytes, so 100000 bytes need at least seven records, and the
  // receiver has to join them again.
  std::string data(100000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  int sent = -1;
  // A send this large can fill the socket buffer and block until the server reads, so it needs a
  // thread of its own.
  std::thread sender(
      [&] { sent = client.SocketSend(sockets.client, data.data(), data.size(), 0); });
  const std::string received = ReceiveSome(server, sockets.server, data.size());
  sender.join();
  EXPECT_EQ(sent, static_cast<int>(data.size()));
  // Comparing inside EXPECT_TRUE keeps a failure from printing both 100000-byte strings.
  EXPECT_TRUE(received == data);
}

TEST_F(TlsPairTest, PeekThenReadReturnsTheSameBytes) {
  Establish();
  struct Step {
    bool peek;
    size_t size;
    const char* expected;
  };
  // Each row works through a fresh "abcdef". A peek starts at the read position and does not move
  // it, and asking for more than is left gives what is left: after reading "abc", a peek of 10
  // gives "def". Each row must consume all six bytes, or the next one would start with leftovers.
  const std::vector<std::vector<Step>> rows = {
      {{true, 3, "abc"}, {false, 3, "abc"}, {true, 10, "def"}, {false, 10, "def"}},
      {{true, 10, "abcdef"}, {true, 2, "ab"}, {false, 1, "a"}, {false, 10, "bcdef"}},
      {{false, 6, "abcdef"}},
      {{true, 1, "a"}, {true, 1, "a"}, {false, 2, "ab"}, {true, 4, "cdef"}, {false, 4, "cdef"}},
  };
  for (size_t row = 0; row < rows.size(); ++row) {
    SCOPED_TRACE(row);
    ASSERT_EQ(client.SocketSend(sockets.client, "abcdef", 6, 0), 6);
    for (const Step& step : rows[row]) {
      char buffer[16] = {};
      const int got =
          server.SocketRecv(sockets.server, buffer, step.size, step.peek ? MSG_PEEK : 0);
      EXPECT_EQ(std::string(buffer, got > 0 ? static_cast<size_t>(got) : 0), step.expected);
    }
    EXPECT_EQ(server.SocketBytesWaiting(sockets.server), 0);
  }
}

TEST_F(TlsPairTest, WaitReadableReturnsWithinItsTimeAndSeesBufferedData) {
  Establish();
  const auto start = std::chrono::steady_clock::now();
  // The time is given in seconds and microseconds, here 0.2 s. A result of 1 means that it ran
  // out, 0 that data can be read.
  EXPECT_EQ(server.SocketWaitReadable(sockets.server, 0, 200000), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));  // not 5 s

  ASSERT_EQ(client.SocketSend(sockets.client, "xy", 2, 0), 2);
  EXPECT_EQ(server.SocketWaitReadable(sockets.server, 1, 0), 0);  // the socket is readable
  char byte = 0;
  // Reading "x" moves the whole record out of the socket, so "y" exists only in the decrypted
  // buffer. A wait that asked the socket alone would miss it.
  ASSERT_EQ(server.SocketRecv(sockets.server, &byte, 1, 0), 1);
  EXPECT_EQ(PendingBytes(sockets.server), 0);
  EXPECT_EQ(server.SocketWaitReadable(sockets.server, 0, 0), 0);  // decrypted data is held
}

TEST_F(TlsPairTest, AReceiveTimeOutLeavesTheSessionUsable) {
  Establish();
  timeval shortTimeout{0, 200000};
  ASSERT_EQ(setsockopt(sockets.server, SOL_SOCKET, SO_RCVTIMEO, &shortTimeout, sizeof shortTimeout),
            0);
  char buffer[8];
  EXPECT_EQ(server.SocketRecv(sockets.server, buffer, sizeof buffer, 0), -1);
  // The Winsock code for a time-out, which tells this -1 from a broken session.
  EXPECT_EQ(server.LastSocketError(), 10060);
  ASSERT_EQ(client.SocketSend(sockets.client, "abc", 3, 0), 3);
  // The time-out must not mark the session as failed: data sent afterwards still decrypts.
  EXPECT_EQ(ReceiveSome(server, sockets.server, 3), "abc");
}

TEST_F(TlsPairTest, CloseNotifyMakesTheNextReceiveReturnZero) {
  Establish();
  ASSERT_EQ(client.SocketShutdown(sockets.client, SHUT_WR), 0);
  // Shutting down the sending side also gives up the client's TLS context, not only the socket
  // direction.
  EXPECT_FALSE(client.HasTlsContext());
  char buffer[8];
  EXPECT_EQ(server.SocketRecv(sockets.server, buffer, sizeof buffer, 0), 0);
}

TEST_F(TlsPairTest, SkippingCloseNotifySendsNothingButEndsTheSession) {
  for (bool skip : {false, true}) {
    SCOPED_TRACE(skip);
    SocketPair pair;
    // The used sockets move into the local pair and go out of scope with it, so each pass starts
    // on an unused connection.
    std::swap(sockets.server, pair.server);
    std::swap(sockets.client, pair.client);
    RecordingServer fresh;
    RecordingClient freshClient;
    std::swap(server.reports, fresh.reports);
    server.ReleaseSspi();
    client.ReleaseSspi();
    // TLS 1.2 keeps the type of an alert record readable. In TLS 1.3 the alert would be disguised
    // as application data, and session tickets could come before it.
    Establish(SP_PROT_TLS1_2_SERVER);
    server.SetSkipCloseNotify(skip);
    ASSERT_EQ(server.SocketShutdown(sockets.server, SHUT_WR), 0);
    EXPECT_FALSE(server.HasTlsContext());
    unsigned char first = 0;
    // Reads below the TLS layer, so the first byte is the record type; 0 means the stream ended
    // with nothing sent before it.
    const ssize_t got = ::recv(sockets.client, &first, 1, 0);
    if (skip) {
      EXPECT_EQ(got, 0);
    } else {
      ASSERT_EQ(got, 1);
      EXPECT_EQ(first, 21);  // an alert record
    }
    server.SetSkipCloseNotify(false);
  }
}

TEST_F(TlsPairTest, PeerClosingTheSocketBetweenOrInsideRecords) {
  struct Row {
    const char* raw;  // bytes the client writes below TLS before closing
    size_t length;
    int expected;
    const char* report;
  };
  // An end of stream between records counts as a normal close and gives 0. The second row starts a
  // record whose announced length is never reached, so the same close gives -1 and a report.
  const Row rows[] = {
      {"", 0, 0, nullptr},
      {"\x17\x03\x03\x00\x20\x01\x02\x03", 8, -1, "Server unexpectedly disconnected."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.length);
    SocketPair pair;
    std::swap(sockets.server, pair.server);
    std::swap(sockets.client, pair.client);
    server.reports.clear();
    server.ReleaseSspi();
    client.ReleaseSspi();
    Establish();
    // Written straight to the socket, past the client's TLS session, so the server sees these
    // bytes as they are.
    ASSERT_EQ(::send(sockets.client, row.raw, row.length, MSG_NOSIGNAL),
              static_cast<ssize_t>(row.length));
    ::shutdown(sockets.client, SHUT_WR);
    char buffer[8];
    EXPECT_EQ(server.SocketRecv(sockets.server, buffer, sizeof buffer, 0), row.expected);
    if (row.report) {
      EXPECT_TRUE(server.Reported(row.report));
    }
  }
}

TEST_F(TlsPairTest, AFailedSessionIsReportedOnceAndEveryLaterCallFailsAtOnce) {
  Establish();
  // Plain bytes where a TLS record is due, which the server cannot decrypt.
  const std::string raw =
      "\xff\xf4\xff\xf2"
      "ABOR\r\n";
  ASSERT_EQ(::send(sockets.client, raw.data(), raw.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(raw.size()));
  char buffer[8];
  EXPECT_EQ(server.SocketRecv(sockets.server, buffer, sizeof buffer, 0), -1);
  EXPECT_TRUE(server.TlsInputEnded());
  // Taken after the failure has been reported; the calls in the loop must not add to it.
  const size_t reports = server.reports.size();
  EXPECT_TRUE(server.Reported("Failed to decrypt security message."));
  for (int i = 0; i < 100; ++i) {
    // Returns 0 at once despite the 5 s allowed, so a caller that waits and then reads meets the
    // error in the read. Waiting out the time would take 500 s over the 100 passes.
    EXPECT_EQ(server.SocketWaitReadable(sockets.server, 5, 0), 0);
    EXPECT_EQ(server.SocketRecv(sockets.server, buffer, sizeof buffer, MSG_PEEK), -1);
    EXPECT_EQ(server.SocketSend(sockets.server, "x", 1, 0), -1);
  }
  EXPECT_EQ(server.reports.size(), reports);
}

TEST_F(TlsPairTest, AReceiveDeadlineEndsTheWaitAndLeavesTheConnectionUsable) {
  using Clock = std::chrono::steady_clock;
  // The plain pass runs first on the same sockets and reads all its bytes, so the handshake of the
  // second pass finds an empty stream.
  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls);
    if (tls) Establish();
    char buffer[8];
    const Clock::time_point start = Clock::now();
    // The deadline is a point in time, not a span, so it still applies to the second receive
    // below, which must fail although "abc" is waiting.
    server.SetReceiveDeadline(start + std::chrono::milliseconds(200));
    EXPECT_EQ(server.SocketRecv(sockets.server, buffer, sizeof buffer, 0), -1);
    // The lower limit lies below the 200 ms set, which leaves room for timer inaccuracy while
    // still showing that the call waited.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(150));
    EXPECT_EQ(server.LastSocketError(), 10060);
    // Bytes that are there count no more once the deadline has passed.
    ASSERT_EQ(client.SocketSend(sockets.client, "abc", 3, 0), 3);
    EXPECT_EQ(server.SocketRecv(sockets.server, buffer, sizeof buffer, 0), -1);
    server.SetReceiveDeadline(std::nullopt);
    // The bytes refused after the deadline must still be there once it is lifted.
    EXPECT_EQ(ReceiveSome(server, sockets.server, 3), "abc");
  }
  // A deadline that passes is an expected result, so neither pass may leave a report.
  EXPECT_TRUE(server.reports.empty());
}

TEST_F(TlsPairTest, PlainTextAfterTheCloseNotifyIsNotSwallowed) {
  Establish();
  ASSERT_EQ(client.SocketSend(sockets.client, "x", 1, 0), 1);
  // Ends the TLS session but leaves the socket open, so the client can go on in plain text on the
  // same connection.
  ASSERT_EQ(client.SendCloseNotify(sockets.client), 0);
  client.EnableTls(false);
  ASSERT_EQ(client.SocketSend(sockets.client, "PLAIN\r\n", 7, 0), 7);

  EXPECT_EQ(ReceiveSome(server, sockets.server, 1), "x");
  char buffer[16];
  // This receive takes the close_notify and returns 0. It must stop there: if it also took the
  // bytes behind it, "PLAIN" would be lost to the plain read below.
  EXPECT_EQ(server.SocketRecv(sockets.server, buffer, sizeof buffer, 0), 0);
  EXPECT_EQ(server.SendCloseNotify(sockets.server), 0);
  // From here on receives read the socket directly; with TLS still on, the plain text would be
  // taken for a record.
  server.EnableTls(false);
  EXPECT_EQ(ReceiveSome(server, sockets.server, 7), "PLAIN\r\n");
}

TEST_F(TlsPairTest, AClientHelloRightAfterAPlainLineIsKept) {
  server.SetCertificateContext(identity.Certificate());
  client.SetPeerCheckMode(net::kPeerCheckNone);
  client.SetProtocolMask(0);
  int clientResult = -1;
  // The line and the hello are sent back to back without waiting for a reply, so both can be in
  // the server's socket buffer together.
  std::thread peer([&] {
    ASSERT_EQ(client.SocketSend(sockets.client, "AUTH TLS\r\n", 10, 0), 10);
    client.EnableTls(true);
    clientResult = client.StartTls(sockets.client, "localhost");
  });
  // Wait until the hello is there too, then take the line only.
  char buffer[256];
  int seen = 0;
  // Peeking leaves everything in place. More than 10 bytes means that part of the hello has
  // followed the 10-byte line; the loop gives up after 500 tries with pauses of 5 ms, about 2.5 s.
  for (int i = 0; i < 500 && seen <= 10; ++i) {
    seen = server.SocketRecv(sockets.server, buffer, sizeof buffer, MSG_PEEK);
    if (seen <= 10) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_GT(seen, 10);
  // Asks for exactly the line's length. The hello stays in the socket, where StartTls must find
  // it.
  ASSERT_EQ(server.SocketRecv(sockets.server, buffer, 10, 0), 10);
  EXPECT_EQ(std::string(buffer, 10), "AUTH TLS\r\n");
  server.EnableTls(true);
  server.SetProtocolMask(0);
  EXPECT_EQ(server.StartTls(sockets.server, ""), 0);
  peer.join();
  EXPECT_EQ(clientResult, 0);
}

// With TLS off the call succeeds without a peer: nothing is sent and no context is made.
TEST_F(TlsPairTest, StartTlsWithTlsOffDoesNothing) {
  EXPECT_EQ(server.StartTls(sockets.server, ""), 0);
  EXPECT_EQ(PendingBytes(sockets.client), 0);
  EXPECT_FALSE(server.HasTlsContext());
}

TEST_F(TlsPairTest, StartTlsWithoutPeerNameGives36) {
  server.EnableTls(true);
  // Only a null pointer is refused here; the other server tests pass an empty name and succeed.
  EXPECT_EQ(server.StartTls(sockets.server, nullptr), CUT_ERR::kNullBuffer);
}

// Each row spoils one part of the server's setup. The failure comes before any handshake message
// is awaited, so no client runs and all rows can use the same socket.
TEST_F(TlsPairTest, CertificateSearchFailures) {
  struct Row {
    const char* name;
    std::function<void(RecordingServer&, const TestIdentity&)> setUp;
    const char* report;
  };
  const Row rows[] = {
      {"no certificate",
       [](RecordingServer& s, const TestIdentity&) { s.SetCertificateSubject("nomatch"); },
       "Failed to find the certificate(3)."},
      {"expired",
       [](RecordingServer& s, const TestIdentity&) {
         CertOptions options;
         options.notBeforeDays = -10;
         // Valid from ten days ago until yesterday.
         options.notAfterDays = -1;
         s.SetCertificateContext(MakeIdentity(options).Certificate());
       },
       "Security certificate date is not valid(3)."},
      {"root without key",
       [](RecordingServer& s, const TestIdentity& id) {
         // Stores the certificate without its private key. The subject matches, but a server
         // cannot use it, so the report is the same as for no match.
         CUT_CertificateStore root;
         ASSERT_EQ(root.OpenStore("ROOT", net::CERT_SYSTEM_STORE_CURRENT_USER), 0);
         ASSERT_EQ(root.AddCertificate(
                       CUT_Certificate(CertificateContext::Make(net::ShareX509(id.cert.get())))),
                   0);
         s.SetCertificateSubject("localhost");
       },
       "Failed to find the certificate(3)."},
      {"no protocol",
       [](RecordingServer& s, const TestIdentity& id) {
         s.SetCertificateContext(id.Certificate());
         s.SetProtocolMask(net::SP_PROT_SSL3_SERVER);
       },
       "SSL 2.0 and SSL 3.0 are not available"},
      {"no cipher",
       [](RecordingServer& s, const TestIdentity& id) {
         s.SetCertificateContext(id.Certificate());
         // No TLS cipher reaches 512 bits, so the lower limit rules out every one.
         s.SetMinimumCipherBits(512);
       },
       "No cipher lies within the cipher strength limits."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempHome fresh;
    RecordingServer candidate;
    candidate.EnableTls(true);
    row.setUp(candidate, identity);
    EXPECT_EQ(candidate.StartTls(sockets.server, ""), CUT_ERR::kCreateCredentials);
    EXPECT_TRUE(candidate.Reported(row.report));
  }
}

TEST_F(TlsPairTest, ServerCertificateIsFoundInTheStores) {
  struct Row {
    const char* store;
    uint32_t location;
    int storeLocationSetting;
  };
  // With setting 0 the server must find "MY" among the local machine's stores as well as "WEB" and
  // "ROOT" among the user's; the machine's "WEB" is searched with setting 1.
  const Row rows[] = {
      {"MY", net::CERT_SYSTEM_STORE_LOCAL_MACHINE, 0},
      {"WEB", net::CERT_SYSTEM_STORE_LOCAL_MACHINE, 1},
      {"WEB", net::CERT_SYSTEM_STORE_CURRENT_USER, 0},
      {"ROOT", net::CERT_SYSTEM_STORE_CURRENT_USER, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.store) + std::to_string(row.location));
    TempHome fresh;
    const auto location = net::LocationFromFlags(row.location);
    ASSERT_TRUE(net::OpenStoreFolder(*location, row.store, true));
    CUT_CertificateStore store;
    ASSERT_EQ(store.OpenStore(row.store, row.location), 0);
    // Certificate() includes the private key, which the server needs for the handshake.
    ASSERT_EQ(store.AddCertificate(identity.Certificate()), 0);

    SocketPair pair;
    std::swap(sockets.server, pair.server);
    std::swap(sockets.client, pair.client);
    server.ReleaseSspi();
    client.ReleaseSspi();
    // The subject is "localhost" in the certificate, so the search must ignore case. Setting a
    // subject also keeps Handshake from installing the identity directly, which would bypass the
    // stores.
    server.SetCertificateSubject("LOCALHOST");
    server.SetCertificateStoreName(row.store);
    server.SetStoreLocation(row.storeLocationSetting);
    Establish();
    net::TlsConnectionInfo info;
    EXPECT_TRUE(server.QueryConnectionInfo(info));
  }
}

TEST_F(TlsPairTest, CipherStrengthLimitsChooseTheCipher) {
  struct Row {
    int minimum;
    int maximum;
    uint32_t cipher;
    uint32_t bits;
    uint32_t hash;
  };
  // A limit of 0 means no limit, and an expected cipher or hash of 0 is not compared. A maximum of
  // 128 must give AES-128 with SHA-256; a minimum of 256 leaves more than one cipher possible, so
  // only the bits are checked.
  const Row rows[] = {
      {0, 128, net::CALG_AES_128, 128, net::CALG_SHA_256},
      {256, 0, 0, 256, 0},  // AES-256-GCM or ChaCha20: 256 bits either way
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.maximum);
    SocketPair pair;
    std::swap(sockets.server, pair.server);
    std::swap(sockets.client, pair.client);
    server.ReleaseSspi();
    client.ReleaseSspi();
    server.SetMinimumCipherBits(row.minimum);
    server.SetMaximumCipherBits(row.maximum);
    Establish(SP_PROT_TLS1_2_SERVER);
    net::TlsConnectionInfo info;
    ASSERT_TRUE(server.QueryConnectionInfo(info));
    EXPECT_EQ(info.protocol, net::SP_PROT_TLS1_2_SERVER);
    EXPECT_EQ(info.cipherBits, row.bits);
    if (row.cipher) {
      EXPECT_EQ(info.cipherAlgorithm, row.cipher);
    }
    if (row.hash) {
      EXPECT_EQ(info.hashAlgorithm, row.hash);
    }
    // The client names the same version with its own flag, so server and client values must not be
    // compared directly.
    ASSERT_TRUE(client.QueryConnectionInfo(info));
    EXPECT_EQ(info.protocol, net::SP_PROT_TLS1_2_CLIENT);
  }
}

TEST_F(TlsPairTest, ConnectionsCopyingOneServerShareItsContext) {
  RecordingServer templateServer;
  templateServer.EnableTls(true);
  templateServer.SetProtocolMask(SP_PROT_TLS1_2_SERVER);
  templateServer.SetCertificateContext(identity.Certificate());
  server.CopyTlsSettings(templateServer);
  EXPECT_TRUE(server.IsTlsEnabled());
  EXPECT_EQ(server.ProtocolMask(), SP_PROT_TLS1_2_SERVER);
  // Handshake sets the mask again on the server, so it gets the template's value here and leaves
  // the copied settings as they were.
  Establish(SP_PROT_TLS1_2_SERVER);

  SocketPair second;
  RecordingServer other;
  other.CopyTlsSettings(templateServer);
  RecordingClient otherClient;
  otherClient.EnableTls(true);
  otherClient.SetPeerCheckMode(net::kPeerCheckNone);
  otherClient.SetProtocolMask(SP_PROT_TLS1_2_SERVER);
  int clientResult = -1;
  std::thread peer([&] { clientResult = otherClient.StartTls(second.client, "localhost"); });
  // The second connection is made while the first is still open, so both use the settings copied
  // from one template at the same time.
  EXPECT_EQ(other.StartTls(second.server, ""), 0);
  peer.join();
  EXPECT_EQ(clientResult, 0);
}

}  // namespace
}  // namespace kest::test::tls
