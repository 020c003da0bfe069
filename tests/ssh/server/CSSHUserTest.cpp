// The transport message loop of CSSHUser against a client that sends messages one by one:
// identification lines, key exchange, re-keys, message order and hostile input.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <zlib.h>

#include "LoggedSshServer.h"
#include "RawSshClient.h"
#include "ssh/transport/CSSHBuffer.h"
#include "ssh/transport/SshMessages.h"
#include "tests/support/TempHome.h"

namespace kest::test {
namespace {

using namespace std::chrono_literals;
using ssh::CSSHBuffer;

// SetUp gives this list to the server, so a client's own offer decides which method is agreed.
// Group exchange is on it because the test that asks for refused sizes has to negotiate that
// method first.
constexpr const char* kKexList =
    "curve25519-sha256@libssh.org,diffie-hellman-group-exchange-sha256,diffie-hellman-group14-sha256";

Bytes ToBytes(const CSSHBuffer& b) { return Bytes(b.GetData(), b.GetData() + b.GetLength()); }

// A message of the number and SSH strings.
Bytes Message(uint8_t number, std::initializer_list<std::string_view> strings = {}) {
  CSSHBuffer b;
  b.PutByte(number);
  for (const std::string_view s : strings) b.PutCString(s);
  return ToBytes(b);
}

// The first payload of a fresh zlib stream, as "zlib" compression sends it.
Bytes Deflate(const Bytes& payload) {
  z_stream z{};
  EXPECT_EQ(deflateInit(&z, 6), Z_OK);
  // Sized for small payloads and for large ones that shrink about a hundredfold. The 1 MiB case is
  // 1 + 4 + 1048576 bytes and gets 10485 + 4096 = 14581 bytes of room.
  Bytes out(payload.size() / 100 + 4096);
  z.next_in = const_cast<uint8_t*>(payload.data());
  z.avail_in = static_cast<uInt>(payload.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  // A partial flush writes out everything taken in so far but leaves the stream open, as between
  // SSH packets. Z_FINISH would end the stream and return Z_STREAM_END instead of Z_OK.
  EXPECT_EQ(deflate(&z, Z_PARTIAL_FLUSH), Z_OK);
  // Input left over would mean that the output filled up and the message was cut, so the peer
  // would see something other than what the test meant.
  EXPECT_EQ(z.avail_in, 0u);
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return out;
}

// The "none" method carries no credentials. A failure answer to it is enough to show that the
// server has reached user authentication.
Bytes UserAuthRequest() {
  return Message(ssh::SSH_MSG_USERAUTH_REQUEST, {"user", "ssh-connection", "none"});
}

// SetUp prepares the server but does not start it, so a test can still change the settings before
// StartAndConnect. From there a test either runs client.Handshake, or calls OpenExchange and sends
// the remaining exchange messages itself.
class CSSHUserTest : public ::testing::Test {
protected:
  void SetUp() override {
    // RSA is the one kind of host key generated here, which is why the handshake test looks for
    // rsa-sha2-256 in the log.
    ASSERT_EQ(server.KeyPair().GenerateKey(ssh::kKeyRsa, 2048), 0);
    server.GetSettings().customKex = kKexList;
  }

  // An ASSERT in a helper returns from the helper alone, so the calling test carries on after a
  // failure here and reports its own errors too.
  void StartAndConnect() {
    ASSERT_TRUE(server.Listen());
    ASSERT_TRUE(client.Connect(server.Port()));
  }

  // Identification lines and both KEXINITs.
  void OpenExchange(const RawKexInit& init = {}) {
    std::string line;
    // Stops after both KEXINITs on purpose: the caller sends the next exchange message itself, be
    // it a Curve25519 init, a group request or something out of place.
    ASSERT_TRUE(client.SendIdentification());
    ASSERT_TRUE(client.ReadIdentification(line));
    EXPECT_EQ(line, "SSH-2.0-KestFTP-0.3.4");
    ASSERT_TRUE(client.SendKexInit(init));
    ASSERT_TRUE(client.ReadServerKexInit());
  }

  // The next message that is not IGNORE or EXT_INFO.
  int NextMessage(Bytes& payload) {
    // A result of 0, which the tests read as a connection that ended, also leaves the loop, so a
    // closed session cannot keep it spinning.
    for (;;) {
      const int number = client.Receive(payload);
      if (number != ssh::SSH_MSG_IGNORE && number != ssh::SSH_MSG_EXT_INFO) return number;
    }
  }

  // Members are destroyed in reverse order: the client goes first, then the server, and the home
  // directory last.
  TempHome home;
  LoggedSshServer server;
  RawSshClient client;
};

TEST_F(CSSHUserTest, HandshakeSendsExtInfoAndReachesUserAuthentication) {
  StartAndConnect();
  RawKexInit init;
  // ext-info-c is a marker within the method list, not an exchange method: it tells the server
  // that the client understands EXT_INFO.
  init.kex = "curve25519-sha256@libssh.org,ext-info-c";
  ASSERT_TRUE(client.Handshake(init));
  Bytes payload;
  // Uses Receive rather than NextMessage, which would skip the very message under test. EXT_INFO
  // has to be the first one under the new keys.
  ASSERT_EQ(client.Receive(payload), ssh::SSH_MSG_EXT_INFO);
  CSSHBuffer ext;
  // The message number is left out, so reading starts at the count of extensions, followed by a
  // name and a value for each.
  ext.Append(Bytes(payload.begin() + 1, payload.end()));
  EXPECT_EQ(ext.GetInt(), 1u);
  EXPECT_EQ(ext.GetString().view(), "server-sig-algs");
  EXPECT_EQ(ext.GetString().view(), "rsa-sha2-256,rsa-sha2-512");

  ASSERT_TRUE(client.Send(Message(ssh::SSH_MSG_SERVICE_REQUEST, {"ssh-userauth"})));
  ASSERT_EQ(client.Receive(payload), ssh::SSH_MSG_SERVICE_ACCEPT);
  EXPECT_EQ(payload, Message(ssh::SSH_MSG_SERVICE_ACCEPT, {"ssh-userauth"}));
  ASSERT_TRUE(client.Send(UserAuthRequest()));
  ASSERT_EQ(client.Receive(payload), ssh::SSH_MSG_USERAUTH_FAILURE);
  // The wait allows for the server writing its log independently of the client's reads.
  EXPECT_TRUE(server.WaitForLog("dh/kex curve25519-sha256@libssh.org rsa-sha2-256", 1s));
  EXPECT_TRUE(server.WaitForLog("SSH-2.0-RawClient", 1s));
}

TEST_F(CSSHUserTest, IdentificationLines) {
  struct Case {
    // Each piece is a write of its own, so one line can reach the server in several parts.
    std::vector<std::string> pieces;
    bool accepted;
    bool loggedUnknown;
  };
  // The last three rows mark the length limit. With its CR LF, 8 + 245 + 2 = 255 bytes is accepted
  // and 8 + 246 + 2 = 256 is refused; 258 bytes without a line end are refused as well. A readable
  // but old version such as 1.5 is turned away without the "Unknown" log line, which is kept for
  // lines that cannot be understood.
  const Case cases[] = {
      {{"SSH-2.0-OpenSSH_9.2\r\n"}, true, false},
      {{"SSH-1.99-Old\r\n"}, true, false},
      {{"SSH-2.0-lf only\n"}, true, false},
      {{"SSH-2.", "0-Split", " over reads\r\n"}, true, false},
      {{"SSH-1.5-TooOld\r\n"}, false, false},
      {{"HELLO\r\n"}, false, true},
      {{"SSH-x.0-NoNumber\r\n"}, false, true},
      {{"SSH-2.0-" + std::string(250, 'a')}, false, true},
      {{"SSH-2.0-" + std::string(245, 'a') + "\r\n"}, true, false},
      {{"SSH-2.0-" + std::string(246, 'a') + "\r\n"}, false, true},
  };
  ASSERT_TRUE(server.Listen());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pieces.front().substr(0, 24));
    // All cases share one server and one growing log, so only the lines from this index on belong
    // to the current case.
    const size_t logBefore = server.LogLines().size();
    RawSshClient raw;
    ASSERT_TRUE(raw.Connect(server.Port()));
    std::string line;
    // The server's line is read before anything is sent: the server must not wait for the client
    // to identify itself first.
    ASSERT_TRUE(raw.ReadIdentification(line));
    for (const std::string& piece : c.pieces) {
      ASSERT_TRUE(raw.SendBytes(piece));
      // The pause gives the server time to read one piece before the next arrives; otherwise the
      // pieces could merge into a single read.
      std::this_thread::sleep_for(20ms);
    }
    Bytes payload;
    if (c.accepted) {
      EXPECT_EQ(raw.Receive(payload), ssh::SSH_MSG_KEXINIT);
    } else {
      EXPECT_EQ(raw.Receive(payload), 0);
    }
    // A refused session has to be over before the log is read, or its line might still be missing.
    // An accepted one is still open here, because raw holds the connection, so waiting for it
    // would run into the time limit.
    if (!c.accepted) {
      ASSERT_TRUE(server.WaitForSessionsToEnd(5s));
    }
    bool unknown = false;
    const std::vector<std::string> lines = server.LogLines();
    for (size_t i = logBefore; i < lines.size(); ++i) {
      unknown = unknown || lines[i].find("Unknown SSH/SFTP protocol...") != std::string::npos;
    }
    EXPECT_EQ(unknown, c.loggedUnknown);
  }
}

TEST_F(CSSHUserTest, IdentificationKexInitAndExchangeInOneWrite) {
  StartAndConnect();
  std::string line;
  ASSERT_TRUE(client.ReadIdentification(line));
  // Frame the two messages without sending, then send them behind the line in one write.
  RawKexInit init;
  const Bytes kexInit = client.KexInitPayload(init);
  // A fresh packet layer has no keys, so it frames in plain text, as is right before NEWKEYS. Its
  // output collects both packets.
  ssh::CSSHPacketLayer framer;
  for (const Bytes& m : {kexInit, client.Curve25519InitPayload()}) {
    // The message number is handed over separately and the rest of the payload follows, hence the
    // subspan from 1.
    framer.StartPacket(m[0]);
    framer.PutBytes(std::span<const uint8_t>(m).subspan(1));
    ASSERT_TRUE(framer.FramePacket());
  }
  std::string bytes = "SSH-2.0-RawClient\r\n";
  bytes.append(reinterpret_cast<const char*>(framer.Output().GetData()), framer.Output().GetLength());
  // Bytes that arrive behind the identification line must be kept and read as packets. If the
  // server dropped them, it would wait for a KEXINIT that had already been sent.
  ASSERT_TRUE(client.SendBytes(bytes));
  Bytes payload;
  ASSERT_EQ(client.Receive(payload), ssh::SSH_MSG_KEXINIT);
  EXPECT_EQ(client.Receive(payload), ssh::SSH_MSG_KEXDH_REPLY);
}

TEST_F(CSSHUserTest, ClientWithoutIdentificationIsDisconnectedAfterTheTimeLimit) {
  // Must be set before StartAndConnect, so that the limit holds for the session about to be
  // accepted.
  server.GetSettings().identificationTimeLimit = 300ms;
  StartAndConnect();
  std::string line;
  ASSERT_TRUE(client.ReadIdentification(line));
  // The start of a line without its end: sending some bytes must not count as having identified.
  ASSERT_TRUE(client.SendBytes("SSH-2.0-"));
  Bytes payload;
  // The 5000 ms given to the client is far above the server's 300 ms, so it is the server that
  // ends the connection.
  EXPECT_EQ(client.Receive(payload, 5000), 0);
  EXPECT_TRUE(server.WaitForLog("No identification line in time", 1s));
}

// Message sequences that break the order of the protocol, each answered with a protocol-error
// DISCONNECT and the end of the connection.
struct OrderCase {
  const char* name;
  // Runs once both identification lines are exchanged and does not read any answers; the loop
  // below collects them up to the DISCONNECT.
  std::function<void(RawSshClient&)> steps;
};

TEST_F(CSSHUserTest, MessagesOutOfOrderEndTheConnectionWithProtocolError) {
  // Sends the bare payload and leaves the server's own KEXINIT unread, since these cases never
  // finish an exchange.
  const auto kexInit = [](RawSshClient& c) { ASSERT_TRUE(c.Send(c.KexInitPayload({}))); };
  const auto curveInit = [](RawSshClient& c) { ASSERT_TRUE(c.Send(c.Curve25519InitPayload())); };
  const OrderCase cases[] = {
      {"user authentication before key exchange",
       [](RawSshClient& c) { ASSERT_TRUE(c.Send(UserAuthRequest())); }},
      {"service request before key exchange",
       [](RawSshClient& c) { ASSERT_TRUE(c.Send(Message(ssh::SSH_MSG_SERVICE_REQUEST, {"ssh-userauth"}))); }},
      {"NEWKEYS before KEXDH_INIT",
       [&](RawSshClient& c) {
         kexInit(c);
         // A payload of just the message number. No keys have been agreed at this point, so there
         // is nothing to switch to.
         ASSERT_TRUE(c.Send({ssh::SSH_MSG_NEWKEYS}));
       }},
      {"two KEXDH_INIT",
       [&](RawSshClient& c) {
         kexInit(c);
         curveInit(c);
         curveInit(c);
       }},
      {"two KEXINIT",
       [&](RawSshClient& c) {
         kexInit(c);
         kexInit(c);
       }},
      {"KEXDH_REPLY from the client",
       [&](RawSshClient& c) {
         kexInit(c);
         ASSERT_TRUE(c.Send({ssh::SSH_MSG_KEXDH_REPLY}));
       }},
      {"group-exchange request for another method",
       [&](RawSshClient& c) {
         kexInit(c);
         CSSHBuffer m;
         m.PutByte(ssh::SSH_MSG_KEX_DH_GEX_REQUEST);
         // Minimum 1024, preferred 2048 and maximum 8192 are in proper order, so it is the agreed
         // method that makes the request wrong, not its sizes.
         m.PutInt(1024);
         m.PutInt(2048);
         m.PutInt(8192);
         ASSERT_TRUE(c.Send(ToBytes(m)));
       }},
      {"local extension message before keys", [](RawSshClient& c) { ASSERT_TRUE(c.Send({200, 0})); }},
      {"IGNORE during a strict initial exchange",
       [&](RawSshClient& c) {
         RawKexInit init;
         // The marker asks for the strict exchange, in which even harmless messages such as IGNORE
         // break the order. Without it the same IGNORE passes, as a later test shows.
         init.kex += ",kex-strict-c-v00@openssh.com";
         ASSERT_TRUE(c.Send(c.KexInitPayload(init)));
         ASSERT_TRUE(c.Send(Message(ssh::SSH_MSG_IGNORE, {"x"})));
       }},
      {"IGNORE before a strict KEXINIT",
       [&](RawSshClient& c) {
         // Strictness is not known yet when this arrives. The server can only object once the
         // KEXINIT behind it brings the marker and turns out not to have been the first packet.
         ASSERT_TRUE(c.Send(Message(ssh::SSH_MSG_IGNORE, {"x"})));
         RawKexInit init;
         init.kex += ",kex-strict-c-v00@openssh.com";
         ASSERT_TRUE(c.Send(c.KexInitPayload(init)));
       }},
      {"unknown message during a strict initial exchange",
       [&](RawSshClient& c) {
         RawKexInit init;
         init.kex += ",kex-strict-c-v00@openssh.com";
         ASSERT_TRUE(c.Send(c.KexInitPayload(init)));
         // Outside a strict exchange the same message 8 is merely answered with UNIMPLEMENTED.
         ASSERT_TRUE(c.Send({8}));
       }},
  };
  ASSERT_TRUE(server.Listen());
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(c.name);
    RawSshClient raw;
    ASSERT_TRUE(raw.Connect(server.Port()));
    std::string line;
    ASSERT_TRUE(raw.SendIdentification());
    ASSERT_TRUE(raw.ReadIdentification(line));
    c.steps(raw);
    std::string text;
    // ReadUntilClosed yields the reason code of the server's DISCONNECT; the tests expect 0 where
    // the connection closes without one.
    EXPECT_EQ(raw.ReadUntilClosed(&text), ssh::SSH_DISCONNECT_PROTOCOL_ERROR);
    EXPECT_FALSE(text.empty());
  }
  EXPECT_TRUE(server.WaitForSessionsToEnd(5s));
}

TEST_F(CSSHUserTest, PacketLengthNotAlignedToTheBlockClosesTheConnection) {
  StartAndConnect();
  std::string line;
  ASSERT_TRUE(client.SendIdentification());
  ASSERT_TRUE(client.ReadIdentification(line));
  // packet_length 13: 17 bytes, not a multiple of 8.
  const std::string packet("\x00\x00\x00\x0d\x04\x02\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00", 17);
  ASSERT_TRUE(client.SendBytes(packet));
  // The connection just closes, with no DISCONNECT before it; the log line is the visible trace of
  // the cause.
  EXPECT_EQ(client.ReadUntilClosed(), 0u);
  EXPECT_TRUE(server.WaitForLog("packet type 255 - error", 1s));
}

TEST_F(CSSHUserTest, UnknownTransportMessageGetsUnimplementedAndIgnoreIsFineWithoutStrictExchange) {
  StartAndConnect();
  OpenExchange();
  ASSERT_TRUE(client.Send(Message(ssh::SSH_MSG_IGNORE, {"padding"})));
  ASSERT_TRUE(client.Send({8, 1, 2, 3}));
  Bytes payload;
  // The first answer is to message 8, which also shows that the IGNORE before it went unanswered.
  ASSERT_EQ(client.Receive(payload), ssh::SSH_MSG_UNIMPLEMENTED);
  CSSHBuffer m;
  m.Append(Bytes(payload.begin() + 1, payload.end()));
  // Packets so far: KEXINIT 0, IGNORE 1, message 8 is number 2.
  EXPECT_EQ(m.GetInt(), 2u);
  // The exchange is still completed, so neither extra message has disturbed its state or its hash.
  ASSERT_TRUE(client.Send(client.Curve25519InitPayload()));
  ASSERT_TRUE(client.ReadKexReply());
  ASSERT_TRUE(client.SwitchKeys({}));
  // Number 200 belongs to the range for local extensions. Before keys it ends the connection, as
  // tested above; afterwards it is only unimplemented.
  ASSERT_TRUE(client.Send({200, 1}));
  ASSERT_EQ(NextMessage(payload), ssh::SSH_MSG_UNIMPLEMENTED);
}

TEST_F(CSSHUserTest, GroupExchangeOutsideTheSizesIsRefusedWithReasonNine) {
  StartAndConnect();
  RawKexInit init;
  // With this as the sole method offered, the group request below belongs to the agreed exchange.
  init.kex = "diffie-hellman-group-exchange-sha256";
  OpenExchange(init);
  CSSHBuffer m;
  m.PutByte(ssh::SSH_MSG_KEX_DH_GEX_REQUEST);
  m.PutInt(1024);
  // The preferred size of 9000 lies above the maximum of 8192 that follows, so no group can
  // satisfy the request.
  m.PutInt(9000);
  m.PutInt(8192);
  ASSERT_TRUE(client.Send(ToBytes(m)));
  std::string text;
  EXPECT_EQ(client.ReadUntilClosed(&text), ssh::SSH_DISCONNECT_HOST_KEY_NOT_VERIFIABLE);
  EXPECT_EQ(text, "Could not use server's key. Please contact server administrator to generate new key.");
}

TEST_F(CSSHUserTest, WronglyGuessedExchangePacketIsDroppedARightGuessIsAnswered) {
  server.GetSettings().customKex = "curve25519-sha256@libssh.org";
  ASSERT_TRUE(server.Listen());
  for (const bool rightGuess : {false, true}) {
    SCOPED_TRACE(rightGuess ? "right guess" : "wrong guess");
    RawSshClient raw;
    ASSERT_TRUE(raw.Connect(server.Port()));
    RawKexInit init;
    // A guess counts as right only if both sides put the same method first. In the wrong case the
    // client leads with nistp256 and the server with Curve25519, so the guess fails even though
    // Curve25519 is agreed in the end.
    init.kex = rightGuess ? "curve25519-sha256@libssh.org" : "ecdh-sha2-nistp256,curve25519-sha256@libssh.org";
    init.firstKexPacketFollows = true;
    std::string line;
    ASSERT_TRUE(raw.SendIdentification());
    ASSERT_TRUE(raw.ReadIdentification(line));
    ASSERT_TRUE(raw.SendKexInit(init));
    ASSERT_TRUE(raw.ReadServerKexInit());
    if (!rightGuess) {
      // This packet is what firstKexPacketFollows announced, and the server has to discard it
      // unread. In the other round the Curve25519 init below is itself the announced packet and
      // must be answered.
      ASSERT_TRUE(raw.Send(Message(ssh::SSH_MSG_KEXDH_INIT, {"a guessed ECDH point"})));
    }
    ASSERT_TRUE(raw.Send(raw.Curve25519InitPayload()));
    ASSERT_TRUE(raw.ReadKexReply());
    ASSERT_TRUE(raw.SwitchKeys(init));
  }
}

TEST_F(CSSHUserTest, CompressionBombIsMalformed) {
  server.GetSettings().compression = true;
  StartAndConnect();
  RawKexInit init;
  init.compression = "zlib";
  // Lets the test hand Send bytes it has already deflated itself.
  init.sendPrecompressed = true;
  ASSERT_TRUE(client.Handshake(init));
  // 1 MiB of zeros deflates to about 1 KiB; inflated it passes the packet limit.
  CSSHBuffer m;
  m.PutByte(ssh::SSH_MSG_IGNORE);
  m.PutString(Bytes(1 << 20, 0));
  // Has to be the client's first message under the new keys, because Deflate produces the
  // beginning of a zlib stream.
  ASSERT_TRUE(client.Send(Deflate(ToBytes(m))));
  EXPECT_EQ(client.ReadUntilClosed(), 0u);
  EXPECT_TRUE(server.WaitForLog("packet type 255 - error", 1s));
}

TEST_F(CSSHUserTest, CompressedMessagesAreReadAfterNewKeys) {
  server.GetSettings().compression = true;
  StartAndConnect();
  RawKexInit init;
  init.compression = "zlib";
  ASSERT_TRUE(client.Handshake(init));
  ASSERT_TRUE(client.Send(Message(ssh::SSH_MSG_SERVICE_REQUEST, {"ssh-userauth"})));
  Bytes payload;
  ASSERT_EQ(NextMessage(payload), ssh::SSH_MSG_SERVICE_ACCEPT);
  // In SSH the zlib stream runs on from packet to packet, so this second request also checks that
  // the server keeps its inflate state.
  ASSERT_TRUE(client.Send(UserAuthRequest()));
  ASSERT_EQ(NextMessage(payload), ssh::SSH_MSG_USERAUTH_FAILURE);
}

TEST_F(CSSHUserTest, ServicesAndAuthenticationInTheirOrder) {
  struct Case {
    const char* name;
    std::vector<Bytes> messages;
    uint32_t reason;
    // Null where only the reason code matters and the wording is left open.
    const char* text;
  };
  const Case cases[] = {
      {"ssh-connection as a service", {Message(ssh::SSH_MSG_SERVICE_REQUEST, {"ssh-connection"})},
       ssh::SSH_DISCONNECT_PROTOCOL_ERROR, "Bad service request."},
      {"user authentication before its service", {UserAuthRequest()}, ssh::SSH_DISCONNECT_PROTOCOL_ERROR, nullptr},
      {"channel open before authentication",
       {Message(ssh::SSH_MSG_SERVICE_REQUEST, {"ssh-userauth"}), Message(ssh::SSH_MSG_CHANNEL_OPEN, {"session"})},
       ssh::SSH_DISCONNECT_PROTOCOL_ERROR, nullptr},
  };
  ASSERT_TRUE(server.Listen());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawSshClient raw;
    ASSERT_TRUE(raw.Connect(server.Port()));
    ASSERT_TRUE(raw.Handshake());
    // All messages go out without waiting for answers; ReadUntilClosed passes over a
    // SERVICE_ACCEPT on its way to the DISCONNECT.
    for (const Bytes& m : c.messages) ASSERT_TRUE(raw.Send(m));
    std::string text;
    EXPECT_EQ(raw.ReadUntilClosed(&text), c.reason);
    if (c.text != nullptr) {
      EXPECT_EQ(text, c.text);
    }
  }
}

TEST_F(CSSHUserTest, ClientReKeysBackToBackKeepTheSessionUsable) {
  server.GetSettings().customCiphers = "chacha20-poly1305@openssh.com,aes256-gcm@openssh.com,aes128-ctr";
  StartAndConnect();
  RawKexInit init;
  init.kex = "curve25519-sha256@libssh.org,ext-info-c,kex-strict-c-v00@openssh.com";
  init.cipher = "chacha20-poly1305@openssh.com";
  ASSERT_TRUE(client.Handshake(init));
  Bytes payload;
  // Taken off here so that the plain Receive at the end would expose a second EXT_INFO.
  ASSERT_EQ(client.Receive(payload), ssh::SSH_MSG_EXT_INFO);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    RawKexInit again = init;
    // The session starts with chacha20-poly1305, then rounds 0 and 2 take aes256-gcm and round 1
    // takes aes128-ctr. Each re-key thus changes the kind of cipher, along with its key and tag
    // lengths.
    again.cipher = i % 2 == 0 ? "aes256-gcm@openssh.com" : "aes128-ctr";
    ASSERT_TRUE(client.SendKexInit(again));
    ASSERT_TRUE(client.ReadServerKexInit());
    ASSERT_TRUE(client.Send(client.Curve25519InitPayload()));
    ASSERT_TRUE(client.ReadKexReply());
    ASSERT_TRUE(client.SwitchKeys(again));
  }
  // No second EXT_INFO after a re-key.
  ASSERT_TRUE(client.Send(Message(ssh::SSH_MSG_SERVICE_REQUEST, {"ssh-userauth"})));
  EXPECT_EQ(client.Receive(payload), ssh::SSH_MSG_SERVICE_ACCEPT);
}

TEST_F(CSSHUserTest, ServerStartsAReKeyBeforeItsLimits) {
  ssh::RekeyLimits limits;
  limits.packets = 20;
  server.GetSettings().rekeyLimits = limits;
  StartAndConnect();
  ASSERT_TRUE(client.Handshake());
  // 25 messages pass the limit of 20 packets. All of them still go under the old keys, which is
  // allowed because the client has not sent its own KEXINIT yet.
  for (int i = 0; i < 25; ++i) ASSERT_TRUE(client.Send(Message(ssh::SSH_MSG_IGNORE, {"x"})));
  ASSERT_TRUE(client.ReadServerKexInit());
  // The reverse of a re-key begun by the client: here the server's KEXINIT comes first and this
  // one answers it.
  ASSERT_TRUE(client.SendKexInit({}));
  ASSERT_TRUE(client.Send(client.Curve25519InitPayload()));
  ASSERT_TRUE(client.ReadKexReply());
  ASSERT_TRUE(client.SwitchKeys({}));
  ASSERT_TRUE(client.Send(Message(ssh::SSH_MSG_SERVICE_REQUEST, {"ssh-userauth"})));
  Bytes payload;
  EXPECT_EQ(NextMessage(payload), ssh::SSH_MSG_SERVICE_ACCEPT);
}

TEST_F(CSSHUserTest, ClientDisconnectEndsTheSessionWithoutConnectionLost) {
  StartAndConnect();
  ASSERT_TRUE(client.Handshake());
  CSSHBuffer m;
  m.PutByte(ssh::SSH_MSG_DISCONNECT);
  m.PutInt(ssh::SSH_DISCONNECT_BY_APPLICATION);
  m.PutCString("bye");
  // The empty language tag that ends a DISCONNECT message.
  m.PutCString("");
  ASSERT_TRUE(client.Send(ToBytes(m)));
  EXPECT_EQ(client.ReadUntilClosed(), 0u);
  ASSERT_TRUE(server.WaitForSessionsToEnd(5s));
  // Read only after the session has ended, so a late "Connection lost" could not slip past.
  for (const std::string& line : server.LogLines()) EXPECT_EQ(line.find("Connection lost"), std::string::npos);
}

}  // namespace
}  // namespace kest::test
