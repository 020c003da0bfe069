// The TLS socket layer against real OpenSSL peers: "openssl s_client" for the server side and
// "openssl s_server" for the client side.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

#include "TestPki.h"
#include "TlsTestSupport.h"
#include "net/CUT_CertificateStore.h"
#include "net/CUT_ERR.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempHome.h"

namespace kest::test::tls {
namespace {

using namespace std::chrono_literals;

// Limit for waiting on an openssl child to end or to print an expected marker.
constexpr auto kWait = 10s;

std::vector<std::string> ClientCommand(const std::string& address,
                                       const std::vector<std::string>& extra) {
  std::vector<std::string> argv = {"openssl", "s_client", "-connect", address};
  argv.insert(argv.end(), extra.begin(), extra.end());
  return argv;
}

// A server connection that answers one line with "world\n" and records its results.
struct EchoServer {
  uint32_t mask = 0;
  CUT_Certificate certificate;
  std::atomic<int> startResult{-1};
  // Starts at -99 so that a receive that never ran differs from a failed one, which gives -1.
  std::atomic<int> recvResult{-99};
  std::vector<std::string> reports;

  // Runs one whole connection: handshake, one receive, one answer, shutdown. With a template its
  // settings are copied and the mask and certificate members are not used. Read the results after
  // joining the listener.
  void Serve(int fd, const RecordingServer* templateServer = nullptr) {
    RecordingServer server;
    if (templateServer) {
      server.CopyTlsSettings(*templateServer);
    } else {
      server.EnableTls(true);
      server.SetProtocolMask(mask);
      server.SetCertificateContext(certificate);
    }
    startResult = server.StartTls(fd, "");
    if (startResult == 0) {
      char buffer[64];
      recvResult = server.SocketRecv(fd, buffer, sizeof buffer, 0);
      // The answer goes out only after data came in, so "world" in the client's output proves that
      // both directions worked.
      if (recvResult > 0) (void)server.SocketSend(fd, "world\n", 6, 0);
      server.SocketShutdown(fd, SHUT_RDWR);
    }
    // The server is local to this call, so its reports are copied out before it goes away.
    reports = server.reports;
  }
};

class TlsPeerTest : public ::testing::Test {
 protected:
  TempHome home;
  TestIdentity identity = MakeIdentity({});
};

// Each row pairs a server mask with the protocol options of a client and names the version they
// must agree on, or nullptr where the handshake must fail.
TEST_F(TlsPeerTest, ProtocolMaskDecidesWhatAClientMayNegotiate) {
  const std::vector<std::string> legacy = {"-cipher", "DEFAULT@SECLEVEL=0"};
  struct Row {
    uint32_t mask;
    std::vector<std::string> args;
    const char* protocol;  // nullptr: refused
  };
  // Mask 0 stands for the defaults: a client without options gets TLS 1.3, and one limited to TLS
  // 1.1 is refused. A gap in the mask is not filled: with TLS 1.0 and 1.2 allowed, a client that
  // speaks only 1.1 is refused. SECLEVEL=0 lets the client itself use the old versions.
  const Row rows[] = {
      {net::SP_PROT_TLS1_2_SERVER, {"-tls1_2"}, "TLSv1.2"},
      {net::SP_PROT_TLS1_2_SERVER, {"-tls1_3"}, nullptr},
      {net::SP_PROT_TLS1_3_SERVER, {"-tls1_3"}, "TLSv1.3"},
      {net::SP_PROT_TLS1_3_SERVER, {"-tls1_2"}, nullptr},
      {0, {}, "TLSv1.3"},
      {0, {"-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0"}, nullptr},
      {net::SP_PROT_TLS1_SERVER, {"-tls1", "-cipher", "DEFAULT@SECLEVEL=0"}, "TLSv1"},
      {net::SP_PROT_TLS1_SERVER | net::SP_PROT_TLS1_2_SERVER,
       {"-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0"},
       nullptr},
      {net::SP_PROT_TLS1_1_SERVER, {"-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0"}, "TLSv1.1"},
      {net::SP_PROT_SSL3_SERVER | net::SP_PROT_TLS1_2_SERVER, {}, "TLSv1.2"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.mask) + (row.args.empty() ? "" : " " + row.args[0]));
    EchoServer echo;
    echo.mask = row.mask;
    echo.certificate = identity.Certificate();
    OneShotListener listener([&](int fd) { echo.Serve(fd); });
    // The "Protocol version:" line searched for below is part of the summary that -brief prints,
    // and -ign_eof keeps the client from leaving before the answer arrives.
    std::vector<std::string> args = {"-brief", "-ign_eof"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    ChildProcess client(ClientCommand(listener.address(), args));
    client.Write("hello\n");
    const int status = client.Wait(kWait);
    listener.Join();
    if (row.protocol) {
      EXPECT_EQ(echo.startResult, 0);
      EXPECT_NE(client.Errors().find(std::string("Protocol version: ") + row.protocol + "\n"),
                std::string::npos)
          << client.Errors();
      EXPECT_NE(client.Output().find("world"), std::string::npos);
    } else {
      EXPECT_EQ(echo.startResult, CUT_ERR::kHandshakeFailed);
      EXPECT_NE(status, 0);
    }
    // The note is expected exactly when the mask holds the SSL 3.0 bit, even though the handshake
    // of that row succeeds with TLS 1.2.
    const bool sslNote = std::any_of(echo.reports.begin(), echo.reports.end(), [](auto& r) {
      return r.find("SSL 2.0 and SSL 3.0 are not available") != std::string::npos;
    });
    EXPECT_EQ(sslNote, (row.mask & net::SP_PROT_SSL3_SERVER) != 0);
  }
}

// A renegotiation started by the client ends the connection (-1); a close_notify, or a client
// killed between records, makes the next receive return 0.
TEST_F(TlsPeerTest, WhatTheClientDoesAfterTheHandshake) {
  enum class Action { kRenegotiate, kCloseInput, kKill };
  const std::pair<Action, int> rows[] = {
      {Action::kRenegotiate, -1}, {Action::kCloseInput, 0}, {Action::kKill, 0}};
  for (const auto& [action, expected] : rows) {
    SCOPED_TRACE(static_cast<int>(action));
    EchoServer echo;
    // Renegotiation exists only up to TLS 1.2, so the version is fixed for all three actions.
    echo.mask = net::SP_PROT_TLS1_2_SERVER;
    echo.certificate = identity.Certificate();
    OneShotListener listener([&](int fd) { echo.Serve(fd); });
    ChildProcess client(ClientCommand(listener.address(), {"-brief", "-tls1_2"}));
    // The action must come after the handshake; a client killed earlier would make StartTls fail
    // instead of the receive under test.
    ASSERT_TRUE(client.WaitForErrors("CONNECTION ESTABLISHED", kWait)) << client.Errors();
    switch (action) {
      case Action::kRenegotiate:
        // Without -ign_eof, s_client takes a line starting with "R" as the command to renegotiate
        // and does not send it as data.
        client.Write("R\n");
        break;
      case Action::kCloseInput:
        // At the end of its input s_client closes the session in order, which sends the
        // close_notify.
        client.CloseInput();
        break;
      case Action::kKill:
        client.Kill(SIGKILL);
        break;
    }
    listener.Join();
    EXPECT_EQ(echo.startResult, 0);
    EXPECT_EQ(echo.recvResult, expected);
    client.Wait(kWait);
    // No action delivers application data, so Serve must not have sent its answer.
    EXPECT_EQ(client.Output().find("world"), std::string::npos);
  }
}

TEST_F(TlsPeerTest, ConnectionsOfOneServerResumeEachOthersSessions) {
  // Holds only settings and never serves a connection itself; each EchoServer copies from it. What
  // the connections share must therefore come through CopyTlsSettings.
  RecordingServer templateServer;
  templateServer.EnableTls(true);
  templateServer.SetProtocolMask(net::SP_PROT_TLS1_2_SERVER);
  templateServer.SetCertificateContext(identity.Certificate());
  RecordingServer otherServer;
  otherServer.CopyTlsSettings(templateServer);
  otherServer.SetMaximumCipherBits(256);  // the same certificate, another context

  const std::string session = (home.path() / "session.pem").string();
  struct Row {
    const RecordingServer* second;
    const char* expected;
  };
  // Each round saves a session from a connection of templateServer and offers it to a second
  // server. The same settings must resume it ("Reused"); the other settings must fall back to a
  // full handshake ("New") without failing.
  for (const Row& row :
       {Row{&templateServer, "Reused, TLSv1.2"}, Row{&otherServer, "New, TLSv1.2"}}) {
    SCOPED_TRACE(row.expected);
    EchoServer first;
    OneShotListener one([&](int fd) { first.Serve(fd, &templateServer); });
    ChildProcess saving(ClientCommand(one.address(), {"-sess_out", session}));
    saving.CloseInput();
    // The session file is complete only when this client has ended, and the next client reads it.
    saving.Wait(kWait);
    one.Join();
    ASSERT_EQ(first.startResult, 0);

    EchoServer second;
    OneShotListener two([&](int fd) { second.Serve(fd, row.second); });
    ChildProcess resuming(ClientCommand(two.address(), {"-sess_in", session}));
    resuming.CloseInput();
    resuming.Wait(kWait);
    two.Join();
    EXPECT_EQ(second.startResult, 0);
    EXPECT_NE(resuming.Output().find(row.expected), std::string::npos) << resuming.Output();
  }
}

// The client side against "openssl s_server".
class TlsClientPeerTest : public TlsPeerTest {
 protected:
  // A new root for each test, so no store knows it until TrustTheRoot has run.
  TestIdentity ca = MakeIdentity({.commonName = "Test Root", .altName = "", .ca = true});

  // Serves `leaf` (and the root in its chain) for one connection; the client's StartTls result.
  int Connect(const TestIdentity& leaf, int mode, const char* peerName, RecordingClient& client,
              std::string* received = nullptr) {
    const auto leafFile = leaf.Write(home.path() / "leaf");
    const auto caFile = ca.Write(home.path() / "ca");
    // Must be the name that Write gives the key: the base "leaf" plus ".key".
    std::filesystem::path keyFile = home.path() / "leaf.key";
    // Port 0 lets the system pick a free port, which s_server prints in its ACCEPT line. With
    // -naccept 1 it ends after one connection.
    ChildProcess server({"openssl", "s_server", "-accept", "127.0.0.1:0", "-naccept", "1", "-cert",
                         leafFile.string(), "-key", keyFile.string(), "-cert_chain",
                         caFile.string()});
    if (!server.WaitForOutput("ACCEPT 127.0.0.1:", kWait)) return -100;
    while (server.Output().find('\n', server.Output().find("ACCEPT")) == std::string::npos) {
      server.WaitForOutput("\n", 100ms);
    }
    const std::string& out = server.Output();
    const int port = std::stoi(out.substr(out.find("ACCEPT 127.0.0.1:") + 17));
    const int fd = ConnectLocal(port);
    client.EnableTls(true);
    client.SetProtocolMask(0);
    client.SetPeerCheckMode(mode);
    const int result = client.StartTls(fd, peerName);
    // After a failed handshake the received text stays empty, and the server is not asked to send.
    if (result == 0 && received) {
      server.Write("hello\n");
      *received = ReceiveSome(client, fd, 6);
      (void)client.SocketShutdown(fd, SHUT_RDWR);
    }
    ::close(fd);
    return result;
  }

  // Adds the root's certificate without its key, as trust needs only the certificate. Nothing here
  // takes it out again, so the root stays trusted for the rest of the test.
  void TrustTheRoot() {
    CUT_CertificateStore root;
    ASSERT_EQ(root.OpenStore("ROOT", net::CERT_SYSTEM_STORE_CURRENT_USER), 0);
    ASSERT_EQ(root.AddCertificate(
                  CUT_Certificate(CertificateContext::Make(net::ShareX509(ca.cert.get())))),
              0);
  }
};

TEST_F(TlsClientPeerTest, ServerCertificateChecks) {
  const TestIdentity good = MakeIdentity({.altName = "DNS:localhost,IP:127.0.0.1"}, &ca);
  // Valid from 20 days ago to 2 days ago. The default name still matches and the root is trusted
  // in its row, so only the date can fail.
  const TestIdentity expired = MakeIdentity({.notBeforeDays = -20, .notAfterDays = -2}, &ca);
  struct Row {
    const char* name;
    bool trusted;
    const TestIdentity* leaf;
    int mode;
    const char* peerName;
    int expected;
    const char* report;
  };
  // The untrusted rows must stay first, because the root remains in the store once a trusted row
  // has added it. Each later failing row breaks one thing only: the name, the date, or a missing
  // peer name.
  const Row rows[] = {
      {"untrusted root", false, &good, net::kPeerCheckStrict, "localhost",
       CUT_ERR::kCertificateTrust,
       "Error 0x800b0109 (CERT_E_UNTRUSTEDROOT) returned by CertVerifyCertificateChainPolicy!\n"},
      {"untrusted, nobody to ask", false, &good, net::kPeerCheckAsk, "localhost",
       CUT_ERR::kCertificateTrust, "(CERT_E_UNTRUSTEDROOT)"},
      {"untrusted, no check", false, &good, net::kPeerCheckNone, "localhost", 0, nullptr},
      {"name mismatch", true, &good, net::kPeerCheckStrict, "other.example",
       CUT_ERR::kCertificateTrust, "Error 0x800b010f (CERT_E_CN_NO_MATCH)"},
      {"expired", true, &expired, net::kPeerCheckStrict, "localhost", CUT_ERR::kCertificateTrust,
       "Error 0x800b0101 (CERT_E_EXPIRED)"},
      {"no peer name", true, &good, net::kPeerCheckStrict, "", CUT_ERR::kNullBuffer, nullptr},
      {"trusted", true, &good, net::kPeerCheckStrict, "localhost", 0, nullptr},
      {"trusted address", true, &good, net::kPeerCheckStrict, "127.0.0.1", 0, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.trusted) TrustTheRoot();
    RecordingClient client;
    std::string received;
    EXPECT_EQ(Connect(*row.leaf, row.mode, row.peerName, client, &received), row.expected);
    // An empty peer name is refused without a report, so its row has none. Every other refusal
    // must give both its specific text and the general one.
    if (row.report) {
      EXPECT_TRUE(client.Reported(row.report));
      EXPECT_TRUE(client.Reported("Error authenticating security credentials."));
    }
    if (row.expected == 0) {
      EXPECT_EQ(received, "hello\n");
    }
  }
}

}  // namespace
}  // namespace kest::test::tls
