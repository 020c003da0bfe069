#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <random>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <zlib.h>

#include "PacketPair.h"
#include "TestBytes.h"
#include "ssh/transport/CSSHPacketLayer.h"
#include "ssh/transport/CyubWinSocket.h"
#include "ssh/transport/PacketLimits.h"
#include "ssh/transport/SshAlgorithms.h"

namespace ssh {
namespace {

using kest::test::Bytes;
using kest::test::DirectionKeys;
using kest::test::Frame;
using kest::test::PayloadOf;
using kest::test::RandomBytes;
using kest::test::TakeOutput;

constexpr uint8_t kMalformed = CSSHPacketLayer::kMalformed;

Bytes Message(uint8_t number, size_t extra) {
  Bytes payload = RandomBytes(extra);
  payload.insert(payload.begin(), number);
  return payload;
}

// A raw packet with no keys in force: packet_length, padding_length, payload, zero padding.
Bytes RawPacket(uint32_t length, uint8_t padding, size_t bodyBytes) {
  Bytes packet(5 + bodyBytes, 0x5e);
  const uint8_t header[] = {static_cast<uint8_t>(length >> 24), static_cast<uint8_t>(length >> 16),
                            static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length),
                            padding};
  std::copy(std::begin(header), std::end(header), packet.begin());
  return packet;
}

uint8_t Read(CSSHPacketLayer& layer) { return layer.ReadPacket(); }

void Feed(CSSHPacketLayer& layer, const Bytes& bytes) {
  layer.AppendInput(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

bool IsAead(const std::string& cipher) { return CreateCipher(cipher)->TagLength() != 0; }

// Every cipher, MAC and compression setting: messages of many sizes (with IGNORE and DEBUG
// among them) arrive whole through arbitrary chunking, and a changed byte is refused.
TEST(CSSHPacketLayerTest, RoundTripsEveryCipherMacAndCompression) {
  std::mt19937 rng(12345);
  const std::vector<size_t> sizes = {0, 1, 14, 15, 16, 17, 100, 3000, 20000};
  for (const CipherInfo& cipherRow : CipherTable()) {
    const std::string cipher = cipherRow.name;
    std::vector<std::string> macs = {""};
    if (!IsAead(cipher)) {
      macs = {"none"};
      for (const MacInfo& m : MacTable()) {
        if (std::string(m.name) != "none") macs.push_back(m.name);
      }
    }
    for (const std::string& mac : macs) {
      for (const bool compress : {false, true}) {
        SCOPED_TRACE(cipher + " " + mac + (compress ? " zlib" : ""));
        kest::test::LayerPair pair;
        CSSHPacketLayer& sender = pair.sender;
        CSSHPacketLayer& receiver = pair.receiver;
        // One plain packet first, so the keyed ones do not start at sequence number 0.
        ASSERT_TRUE(Frame(sender, Message(20, 30)));
        Feed(receiver, TakeOutput(sender));
        ASSERT_EQ(Read(receiver), 20);
        ASSERT_TRUE(pair.Key(cipher, mac, compress));

        std::vector<Bytes> sent;
        for (const size_t size : sizes) {
          sent.push_back(Message(94, size));
          ASSERT_TRUE(Frame(sender, sent.back()));
          ASSERT_TRUE(Frame(sender, Message(2, size % 50)));
        }
        Bytes debug = {4, 1, 0, 0, 0, 2, 'h', 'i', 0, 0, 0, 0};
        ASSERT_TRUE(Frame(sender, debug));
        sent.push_back(Message(95, 5));
        ASSERT_TRUE(Frame(sender, sent.back()));

        const Bytes wire = TakeOutput(sender);
        std::vector<Bytes> got;
        for (size_t at = 0; at < wire.size();) {
          const size_t n = std::min<size_t>(wire.size() - at, 1 + rng() % 5000);
          receiver.AppendInput(wire.data() + at, static_cast<uint32_t>(n));
          at += n;
          for (uint8_t m; (m = Read(receiver)) != 0;) {
            ASSERT_NE(m, kMalformed);
            got.push_back(PayloadOf(receiver, m));
          }
        }
        ASSERT_EQ(got, sent);
        EXPECT_EQ(receiver.ReceiveSequence(), sender.SendSequence());

        // A changed byte at the end of the body is caught by every MAC and AEAD tag.
        const auto check = CreateMac(mac);
        if (check->MacLength() == 0 && !IsAead(cipher)) continue;
        ASSERT_TRUE(Frame(sender, Message(94, 40)));
        Bytes tampered = TakeOutput(sender);
        const size_t trailer = IsAead(cipher) ? kAeadTagLength : static_cast<size_t>(check->MacLength());
        tampered[tampered.size() - trailer - 2] ^= 0x01;
        Feed(receiver, tampered);
        EXPECT_EQ(Read(receiver), kMalformed);
        EXPECT_EQ(Read(receiver), kMalformed);
      }
    }
  }
}

struct PaddingCase {
  size_t payloadBytes;
  size_t wireBytes;
  uint8_t padding;
};

TEST(CSSHPacketLayerTest, PadsPlainPacketsToEightByteBlocksWithAtLeastFourBytes) {
  constexpr PaddingCase kCases[] = {{1, 16, 10}, {3, 16, 8}, {4, 16, 7}, {7, 16, 4}, {8, 24, 11}};
  for (const PaddingCase& c : kCases) {
    SCOPED_TRACE(c.payloadBytes);
    CSSHPacketLayer layer;
    ASSERT_TRUE(Frame(layer, Message(20, c.payloadBytes - 1)));
    const Bytes wire = TakeOutput(layer);
    ASSERT_EQ(wire.size(), c.wireBytes);
    EXPECT_EQ(wire[4], c.padding);
    // Before keys are in force the padding of an ordinary message is zeros.
    EXPECT_TRUE(std::all_of(wire.end() - c.padding, wire.end(), [](uint8_t b) { return b == 0; }));
  }
}

TEST(CSSHPacketLayerTest, NewKeysPaddingIsRandomBeforeKeysAreInForce) {
  CSSHPacketLayer layer;
  ASSERT_TRUE(Frame(layer, {21}));
  ASSERT_TRUE(Frame(layer, {21}));
  const Bytes wire = TakeOutput(layer);
  ASSERT_EQ(wire.size(), 32u);
  const Bytes first(wire.begin() + 6, wire.begin() + 16);
  const Bytes second(wire.begin() + 22, wire.end());
  EXPECT_NE(first, second);
  EXPECT_NE(first, Bytes(10, 0));
}

// aes128-ctr with hmac-sha2-256 and packet_length 28: the first 16 bytes give the length, the
// packet is returned once 16 more and the 32 MAC bytes have arrived.
TEST(CSSHPacketLayerTest, WaitsForTheWholePacketAndMacBeforeReturningIt) {
  kest::test::LayerPair pair;
  ASSERT_TRUE(pair.Key("aes128-ctr", "hmac-sha2-256"));
  CSSHPacketLayer& sender = pair.sender;
  CSSHPacketLayer& receiver = pair.receiver;
  const Bytes payload = Message(94, 19);
  ASSERT_TRUE(Frame(sender, payload));
  const Bytes wire = TakeOutput(sender);
  ASSERT_EQ(wire.size(), 4u + 28 + 32);

  receiver.AppendInput(wire.data(), 15);
  EXPECT_EQ(Read(receiver), 0);
  receiver.AppendInput(wire.data() + 15, 1);
  EXPECT_EQ(Read(receiver), 0);
  receiver.AppendInput(wire.data() + 16, 47);
  EXPECT_EQ(Read(receiver), 0);
  receiver.AppendInput(wire.data() + 63, 1);
  EXPECT_EQ(Read(receiver), 94);
  EXPECT_EQ(PayloadOf(receiver, 94), payload);
}

TEST(CSSHPacketLayerTest, EncryptThenMacSendsTheLengthInClearAndMacsTheCiphertext) {
  const DirectionKeys keys;
  CSSHPacketLayer sender;
  ASSERT_TRUE(kest::test::KeySend(sender, "aes256-ctr", "hmac-sha2-256-etm@openssh.com", false, keys));
  for (const size_t extra : {size_t{0}, size_t{11}, size_t{12}, size_t{27}}) {
    SCOPED_TRACE(extra);
    const uint32_t seq = sender.SendSequence();
    ASSERT_TRUE(Frame(sender, Message(94, extra)));
    const Bytes wire = TakeOutput(sender);
    const uint32_t length = static_cast<uint32_t>(wire[0]) << 24 | wire[1] << 16 | wire[2] << 8 | wire[3];
    EXPECT_EQ(length % 16, 0u);
    ASSERT_EQ(wire.size(), 4 + length + 32);
    EXPECT_GE(length, 1 + 1 + extra + 4);
    EXPECT_LT(length, 1 + 1 + extra + 4 + 16);

    Bytes macInput = {static_cast<uint8_t>(seq >> 24), static_cast<uint8_t>(seq >> 16), static_cast<uint8_t>(seq >> 8),
                      static_cast<uint8_t>(seq)};
    macInput.insert(macInput.end(), wire.begin(), wire.begin() + 4 + length);
    uint8_t mac[32];
    unsigned macLen = 0;
    HMAC(EVP_sha256(), keys.macKey.data(), 32, macInput.data(), macInput.size(), mac, &macLen);
    EXPECT_EQ(Bytes(wire.end() - 32, wire.end()), Bytes(mac, mac + 32));
  }
}

TEST(CSSHPacketLayerTest, GcmPacketIsLengthBodyAndTagAndRefusesAChangedLength) {
  kest::test::LayerPair pair;
  ASSERT_TRUE(pair.Key("aes128-gcm@openssh.com", ""));
  CSSHPacketLayer& sender = pair.sender;
  CSSHPacketLayer& receiver = pair.receiver;
  ASSERT_TRUE(Frame(sender, Message(94, 40)));
  Bytes wire = TakeOutput(sender);
  const uint32_t length = wire[3];
  EXPECT_EQ(wire.size(), 4 + length + 16);
  EXPECT_EQ(length % 16, 0u);
  wire[3] ^= 0x10;  // still aligned, so only the tag can tell
  Feed(receiver, wire);
  Feed(receiver, Bytes(64, 0));
  EXPECT_EQ(Read(receiver), kMalformed);
}

TEST(CSSHPacketLayerTest, ChachaEncryptsTheSamePacketDifferentlyPerSequenceNumber) {
  kest::test::LayerPair pair;
  ASSERT_TRUE(pair.Key("chacha20-poly1305@openssh.com", ""));
  CSSHPacketLayer& sender = pair.sender;
  CSSHPacketLayer& receiver = pair.receiver;
  const Bytes payload = Message(94, 40);
  ASSERT_TRUE(Frame(sender, payload));
  const Bytes first = TakeOutput(sender);
  ASSERT_TRUE(Frame(sender, payload));
  const Bytes second = TakeOutput(sender);
  ASSERT_EQ(first.size(), second.size());
  EXPECT_NE(Bytes(first.begin(), first.begin() + 4), Bytes(second.begin(), second.begin() + 4));
  EXPECT_NE(first, second);
  Feed(receiver, first);
  EXPECT_EQ(Read(receiver), 94);
  // The second packet presented under the first one's sequence number is refused: replay the
  // first instead of the second.
  Feed(receiver, first);
  EXPECT_EQ(Read(receiver), kMalformed);
}

TEST(CSSHPacketLayerTest, PacketLengthBoundsAndAlignment) {
  struct RawCase {
    const char* what;
    Bytes bytes;
    uint8_t expected;
  };
  const RawCase kCases[] = {
      {"length 4", RawPacket(4, 4, 12), kMalformed},
      {"length 262145", RawPacket(262145, 4, 12), kMalformed},
      {"length not aligned", RawPacket(13, 4, 12), kMalformed},
      {"padding 3", RawPacket(12, 3, 11), kMalformed},
      {"padding leaves no payload", RawPacket(12, 11, 11), kMalformed},
      {"padding longer than the packet", RawPacket(12, 200, 11), kMalformed},
      {"smallest packet", RawPacket(12, 10, 11), 0x5e},
      {"length 262140 waits", RawPacket(262140, 4, 12), 0},
  };
  for (const RawCase& c : kCases) {
    SCOPED_TRACE(c.what);
    CSSHPacketLayer layer;
    Feed(layer, c.bytes);
    EXPECT_EQ(Read(layer), c.expected);
  }
}

TEST(CSSHPacketLayerTest, AcceptsTheLargestPacketLength) {
  kest::test::LayerPair pair;
  ASSERT_TRUE(pair.Key("aes256-gcm@openssh.com", ""));
  CSSHPacketLayer& sender = pair.sender;
  CSSHPacketLayer& receiver = pair.receiver;
  // 5 header bytes + 262,127 payload bytes + 16 padding = 4 + 262,144.
  const Bytes payload = Message(94, 262126);
  ASSERT_TRUE(Frame(sender, payload));
  const Bytes wire = TakeOutput(sender);
  EXPECT_EQ(wire.size(), 4u + 262144 + 16);
  Feed(receiver, wire);
  ASSERT_EQ(Read(receiver), 94);
  EXPECT_EQ(PayloadOf(receiver, 94), payload);
  // 16 bytes more do not fit into a packet.
  EXPECT_FALSE(Frame(sender, Message(94, 262142)));
  EXPECT_FALSE(sender.SendBroken());
}

TEST(CSSHPacketLayerTest, ReturnsPacketsOfOneChunkOneByOneAndWaitsForSplitOnes) {
  CSSHPacketLayer sender;
  CSSHPacketLayer receiver;
  const Bytes a = Message(5, 10);
  const Bytes b = Message(6, 20);
  ASSERT_TRUE(Frame(sender, a));
  ASSERT_TRUE(Frame(sender, b));
  Feed(receiver, TakeOutput(sender));
  ASSERT_EQ(Read(receiver), 5);
  EXPECT_EQ(PayloadOf(receiver, 5), a);
  ASSERT_EQ(Read(receiver), 6);
  EXPECT_EQ(PayloadOf(receiver, 6), b);
  EXPECT_EQ(Read(receiver), 0);

  ASSERT_TRUE(Frame(sender, Message(50, 100)));
  const Bytes wire = TakeOutput(sender);
  receiver.AppendInput(wire.data(), 3);
  EXPECT_EQ(Read(receiver), 0);
  receiver.AppendInput(wire.data() + 3, 40);
  EXPECT_EQ(Read(receiver), 0);
  receiver.AppendInput(wire.data() + 43, static_cast<uint32_t>(wire.size() - 43));
  uint32_t remaining = 0;
  EXPECT_EQ(receiver.ReadPacket(&remaining), 50);
  EXPECT_EQ(remaining, 100u);
}

TEST(CSSHPacketLayerTest, SkipsIgnoreAndDebugButCountsThem) {
  CSSHPacketLayer sender;
  CSSHPacketLayer receiver;
  ASSERT_TRUE(Frame(sender, {5}));
  ASSERT_TRUE(Frame(sender, {2, 0, 0, 0, 1, 'x'}));
  ASSERT_TRUE(Frame(sender, {4, 0, 0, 0, 0, 1, 'm', 0, 0, 0, 0}));
  ASSERT_TRUE(Frame(sender, {6}));
  const Bytes wire = TakeOutput(sender);
  Feed(receiver, wire);
  EXPECT_EQ(Read(receiver), 5);
  EXPECT_EQ(Read(receiver), 6);
  EXPECT_EQ(receiver.ReceiveSequence(), 4u);

  CSSHPacketLayer strict;
  strict.SetDeliverIgnoreAndDebug(true);
  Feed(strict, wire);
  EXPECT_EQ(Read(strict), 5);
  EXPECT_EQ(Read(strict), 2);
  EXPECT_EQ(Read(strict), 4);
  EXPECT_EQ(Read(strict), 6);
}

TEST(CSSHPacketLayerTest, SequenceNumbersContinueAcrossKeySwitches) {
  CSSHPacketLayer sender;
  CSSHPacketLayer receiver;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(Frame(sender, Message(20, 8)));
  Feed(receiver, TakeOutput(sender));
  while (Read(receiver) != 0) {
  }
  for (const char* cipher : {"aes128-ctr", "chacha20-poly1305@openssh.com", "3des-cbc"}) {
    SCOPED_TRACE(cipher);
    const DirectionKeys keys;
    const std::string mac = IsAead(cipher) ? "" : "hmac-sha1";
    const uint32_t before = sender.SendSequence();
    ASSERT_TRUE(kest::test::KeySend(sender, cipher, mac, false, keys) &&
                kest::test::KeyReceive(receiver, cipher, mac, false, keys));
    EXPECT_EQ(sender.SendSequence(), before);
    EXPECT_EQ(sender.PacketsSentUnderKeys(), 0u);
    ASSERT_TRUE(Frame(sender, Message(94, 8)));
    Feed(receiver, TakeOutput(sender));
    EXPECT_EQ(Read(receiver), 94);
    EXPECT_EQ(receiver.ReceiveSequence(), before + 1);
    EXPECT_EQ(receiver.PacketsReceivedUnderKeys(), 1u);
  }
}

TEST(CSSHPacketLayerTest, NewKeysWithoutPendingKeysChangesNothing) {
  CSSHPacketLayer layer;
  EXPECT_FALSE(layer.ActivateReceiveKeys());
  EXPECT_FALSE(layer.ActivateSendKeys());
  EXPECT_FALSE(layer.KeysInForce());
  EXPECT_STREQ(layer.ReceiveCipher().GetName(), "none");

  const DirectionKeys keys;
  ASSERT_TRUE(kest::test::KeyReceive(layer, "aes128-ctr", "hmac-sha1", false, keys));
  EXPECT_TRUE(layer.KeysInForce());
  // The pending objects were used up by the switch.
  EXPECT_FALSE(layer.ActivateReceiveKeys());
  EXPECT_STREQ(layer.ReceiveCipher().GetName(), "aes128-ctr");
}

TEST(CSSHPacketLayerTest, MacWithoutKeyMakesPacketsMalformed) {
  CSSHPacketLayer sender;
  CSSHPacketLayer receiver;
  const DirectionKeys keys;
  ASSERT_TRUE(kest::test::KeySend(sender, "aes128-ctr", "hmac-sha1", false, keys));
  auto cipher = CreateCipher("aes128-ctr");
  cipher->SetKey(keys.cipherKey.data());
  cipher->SetIV(keys.iv.data());
  receiver.SetPendingReceive(std::move(cipher), CreateMac("hmac-sha1"), CompressionMethod::kNone);
  ASSERT_TRUE(receiver.ActivateReceiveKeys());
  ASSERT_TRUE(Frame(sender, Message(94, 8)));
  Feed(receiver, TakeOutput(sender));
  EXPECT_EQ(Read(receiver), kMalformed);
}

// The sender refuses payloads over the limit, so a hostile peer's zlib stream is made here.
class Deflater {
public:
  Deflater() { deflateInit(&stream_, 9); }
  ~Deflater() { deflateEnd(&stream_); }
  Bytes Next(const Bytes& in) {
    Bytes out(in.size() + 1024);
    stream_.next_in = const_cast<uint8_t*>(in.data());
    stream_.avail_in = static_cast<uInt>(in.size());
    stream_.next_out = out.data();
    stream_.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&stream_, Z_PARTIAL_FLUSH), Z_OK);
    out.erase(out.end() - stream_.avail_out, out.end());
    return out;
  }

private:
  z_stream stream_{};
};

TEST(CSSHPacketLayerTest, InflatedPayloadOverTheLimitIsMalformed) {
  kest::test::LayerPair pair;
  ASSERT_TRUE(kest::test::KeySend(pair.sender, "aes128-ctr", "hmac-sha2-256", false, pair.keys));
  ASSERT_TRUE(kest::test::KeyReceive(pair.receiver, "aes128-ctr", "hmac-sha2-256", true, pair.keys));
  Deflater zlib;
  Bytes big(kMaxInflatedPayload, 0);
  big[0] = 94;
  ASSERT_TRUE(Frame(pair.sender, zlib.Next(big)));  // exactly the limit
  big.push_back(0);
  ASSERT_TRUE(Frame(pair.sender, zlib.Next(big)));  // one byte over
  const Bytes wire = TakeOutput(pair.sender);
  EXPECT_LT(wire.size(), 4096u);
  Feed(pair.receiver, wire);
  EXPECT_EQ(Read(pair.receiver), 94);
  EXPECT_EQ(pair.receiver.GetRemainder().size(), kMaxInflatedPayload - 1);
  EXPECT_EQ(Read(pair.receiver), kMalformed);

  // Our own sender refuses such a payload before compressing it and stays usable.
  CSSHPacketLayer sender;
  ASSERT_TRUE(kest::test::KeySend(sender, "aes128-ctr", "hmac-sha2-256", true, pair.keys));
  EXPECT_FALSE(Frame(sender, big));
  EXPECT_FALSE(sender.SendBroken());
  EXPECT_TRUE(Frame(sender, Message(94, 10)));
}

TEST(CSSHPacketLayerTest, OutputBufferIsBounded) {
  CSSHPacketLayer layer;
  const Bytes payload = Message(94, 200000);
  int framed = 0;
  while (Frame(layer, payload)) ++framed;
  EXPECT_TRUE(layer.SendBroken());
  EXPECT_LE(layer.Output().GetLength(), kMaxOutputBuffer);
  EXPECT_EQ(framed, static_cast<int>(kMaxOutputBuffer / (200008 + 8)));
  EXPECT_FALSE(Frame(layer, Message(94, 1)));
}

TEST(CSSHPacketLayerTest, SendPacketWritesTheOutputToTheSocket) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  CyubWinSocket socket;
  socket.Attach(fds[0]);
  CSSHPacketLayer sender;
  CSSHPacketLayer receiver;
  sender.StartPacket(5);
  sender.PutCString("ssh-userauth");
  const int sent = sender.SendPacket(socket);
  EXPECT_EQ(sent, 32);
  EXPECT_EQ(sender.Output().GetLength(), 0u);
  uint8_t buffer[64];
  const ssize_t got = read(fds[1], buffer, sizeof buffer);
  ASSERT_EQ(got, 32);
  receiver.AppendInput(buffer, static_cast<uint32_t>(got));
  ASSERT_EQ(Read(receiver), 5);
  uint32_t len = 0;
  const SecureBytes name = receiver.GetString(&len);
  EXPECT_EQ(name.view(), "ssh-userauth");
  close(fds[1]);
}

// A key switch that leaves compression on starts a new zlib stream (its header first), as the
// peer does; "zlib@openssh.com" stays off until the user is authenticated.
TEST(CSSHPacketLayerTest, CompressionStartsANewStreamAtEveryKeySwitch) {
  constexpr size_t kPayloadAt = 5;  // after the length and padding-length fields
  const auto switchKeys = [](CSSHPacketLayer& layer, CompressionMethod method) {
    layer.SetPendingSend(CreateCipher("none"), CreateMac("none"), method);
    return layer.ActivateSendKeys();
  };
  const auto firstBytes = [&](CSSHPacketLayer& layer) {
    EXPECT_TRUE(Frame(layer, Message(94, 100)));
    const Bytes wire = TakeOutput(layer);
    return Bytes(wire.begin() + kPayloadAt, wire.begin() + kPayloadAt + 2);
  };
  const Bytes streamStart = {0x78, 0x9c};
  for (const CompressionMethod method :
       {CompressionMethod::kZlib, CompressionMethod::kZlibDelayed}) {
    const bool delayed = method == CompressionMethod::kZlibDelayed;
    SCOPED_TRACE(delayed ? "zlib@openssh.com" : "zlib");
    CSSHPacketLayer layer;
    ASSERT_TRUE(switchKeys(layer, method));
    if (delayed) {
      EXPECT_EQ(firstBytes(layer).at(0), 94);
      EXPECT_FALSE(layer.SendCompression());
      layer.StartDelayedCompression();
    }
    EXPECT_EQ(firstBytes(layer), streamStart);
    EXPECT_NE(firstBytes(layer), streamStart);
    ASSERT_TRUE(switchKeys(layer, method));
    EXPECT_EQ(firstBytes(layer), streamStart);
    ASSERT_TRUE(switchKeys(layer, CompressionMethod::kNone));
    EXPECT_EQ(firstBytes(layer).at(0), 94);
  }
}

}  // namespace
}  // namespace ssh
