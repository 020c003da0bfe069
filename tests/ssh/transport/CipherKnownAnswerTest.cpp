// Known answers of the AEAD ciphers (computed independently with python3-cryptography).
#include <gtest/gtest.h>

#include <cstdint>

#include "TestBytes.h"
#include "ssh/transport/SshAlgorithms.h"
#include "ssh/transport/cryptoSSH2.h"

namespace ssh {
namespace {

using kest::test::Bytes;
using kest::test::FromHex;
using kest::test::ToHex;

// packet_length 44, then padding_length, payload and padding: byte i = 7 i + 3.
Bytes ClearPacket(uint32_t bodyLen) {
  // The length field is big-endian and only its lowest byte is filled, so bodyLen must stay below
  // 256. The callers use 44 and 32.
  Bytes packet = {0, 0, 0, static_cast<uint8_t>(bodyLen)};
  // The cast wraps modulo 256: byte 0 is 3, byte 36 is 255 and byte 37 is 262 - 256 = 6.
  for (uint32_t i = 0; i < bodyLen; ++i) packet.push_back(static_cast<uint8_t>(i * 7 + 3));
  return packet;
}

Bytes Sequence(uint8_t first, size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(first + i);
  return b;
}

// One packet of the reference run: the sequence number that goes in and, in hex, the 64 bytes that
// must come out, made of the 4-byte length, the 44-byte body and the 16-byte tag.
struct ChachaCase {
  uint32_t seq;
  const char* wire;
};

TEST(AeadKnownAnswerTest, Chacha20Poly1305MatchesReference) {
  // The last sequence number is near the 32-bit limit but one below it, so that c.seq + 1 in the
  // refusal check is still ffffffff and does not wrap to 0.
  constexpr ChachaCase kCases[] = {
      {0, "94450e751bb25329b2c08be528231531f81d2b4b8bcb727d6e3bc6f8474a45d2edfba08091e2f9952ee8314986a37114244fb35d6c2"
          "a1e93d16086e79eeb8222"},
      {7, "a39afc862b4c045b51a5076a572ff2a080d1b64047c8b1bef175a027ebd8a21f479dd68847bd005dea64f9adb7f04f1ec11417a206d"
          "ec88d1d85b624fa3aa440"},
      {0xfffffffe, "69a614e434704d84c102a10fd9bf0dbe29475263e66b19a5dec712f543f48fa24eceae68073f24a78e5c4f6437f1ea568aac"
                   "f55a2e10175602f18078fb0b6c06"},
  };
  // This cipher takes 64 bytes of key material, two 256-bit keys: one encrypts the length field,
  // the other the body and yields the tag key.
  const Bytes key = Sequence(0, 64);
  const Bytes clear = ClearPacket(44);
  for (const ChachaCase& c : kCases) {
    SCOPED_TRACE(c.seq);
    auto enc = CreateCipher("chacha20-poly1305@openssh.com");
    auto dec = CreateCipher("chacha20-poly1305@openssh.com");
    ASSERT_NE(enc, nullptr);
    enc->SetKey(key.data());
    dec->SetKey(key.data());
    Bytes wire(clear.size() + 16);
    // The length argument counts the body alone. Both buffers also hold the 4-byte length field in
    // front, and the output needs 16 more bytes for the tag.
    ASSERT_TRUE(enc->Encrypt(c.seq, wire.data(), clear.data(), 44));
    EXPECT_EQ(ToHex(wire), c.wire);

    EXPECT_EQ(dec->DecryptLength(c.seq, wire.data(), 4), 44u);
    // With fewer than four bytes the length cannot be read, and the answer is 0.
    EXPECT_EQ(dec->DecryptLength(c.seq, wire.data(), 3), 0u);
    Bytes back(clear.size());
    // Decrypt takes the packet with its length field still encrypted and writes that field in
    // clear as well, which is why the result equals all 48 bytes of clear.
    ASSERT_TRUE(dec->Decrypt(c.seq, back.data(), wire.data(), 44));
    EXPECT_EQ(back, clear);
    // The wrong sequence number and a changed tag byte are both refused.
    EXPECT_FALSE(dec->Decrypt(c.seq + 1, back.data(), wire.data(), 44));
    wire.back() ^= 1;
    EXPECT_FALSE(dec->Decrypt(c.seq, back.data(), wire.data(), 44));
  }
}

// The two strings are the wire forms of the same clear packet sent twice in a row. They differ
// because the nonce moves on between them. Both begin with 00000020, the length 32, since GCM
// packets carry that field unencrypted.
struct GcmCase {
  const char* name;
  size_t keyLen;
  const char* first;
  const char* second;
};

TEST(AeadKnownAnswerTest, AesGcmMatchesReferenceAndCountsInvocations) {
  constexpr GcmCase kCases[] = {
      {"aes128-gcm@openssh.com", 16,
       "0000002015626d2acd70a8e620d8bda68094f02d5120bb4d93d31c34bdbad92f2db93e8376acf7f61a885086fb7773e7658a6f23",
       "00000020b247a4a083c6b18bef9ac98e84f21ff8611decfe259acee963bb77c89a5bc407d6a038d7d2934a4da2d710c8608119cd"},
      {"aes256-gcm@openssh.com", 32,
       "00000020d4851727fdcdb119422d08aedee2559a9c6d744f63f91889496e575a2e0cab24149ea780c7a0bdd1d717443532632c48",
       "000000208aa909dadb544e1ecd4184a0280c1e88270354d6670bb98dbd205eda1fbfab64ba89ddf9dafc9bec9701bd9c6f5d067f"},
  };
  const Bytes clear = ClearPacket(32);
  for (const GcmCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const Bytes key = Sequence(0x40, c.keyLen);
    // The GCM nonce is 12 bytes long. SetIV gets a pointer without a length, and the buffer behind
    // it is padded to 16 bytes.
    Bytes iv = Sequence(0xa0, 12);
    iv.resize(16);
    auto enc = CreateCipher(c.name);
    auto dec = CreateCipher(c.name);
    ASSERT_NE(enc, nullptr);
    EXPECT_EQ(enc->TagLength(), 16u);
    enc->SetKey(key.data());
    enc->SetIV(iv.data());
    dec->SetKey(key.data());
    dec->SetIV(iv.data());
    Bytes first(clear.size() + 16);
    Bytes second(clear.size() + 16);
    // The nonce is a fixed 4-byte part followed by an 8-byte counter that goes up by one per
    // packet. Here the counter starts at a4a5a6a7a8a9aaab, so the second packet uses ...aaac.
    ASSERT_TRUE(enc->Encrypt(0, first.data(), clear.data(), 32));
    ASSERT_TRUE(enc->Encrypt(1, second.data(), clear.data(), 32));
    EXPECT_EQ(ToHex(first), c.first);
    EXPECT_EQ(ToHex(second), c.second);

    // Reading the length leaves the counter alone: Decrypt of the same packet still succeeds
    // afterwards.
    EXPECT_EQ(dec->DecryptLength(0, first.data(), 4), 32u);
    Bytes back(clear.size());
    ASSERT_TRUE(dec->Decrypt(0, back.data(), first.data(), 32));
    EXPECT_EQ(back, clear);
    // The invocation counter has moved on: the first packet again does not verify.
    EXPECT_FALSE(dec->Decrypt(1, back.data(), first.data(), 32));
  }
}

TEST(AeadKnownAnswerTest, AesGcmRefusesChangedLengthBodyOrTag) {
  const Bytes clear = ClearPacket(32);
  const Bytes key = Sequence(0x40, 16);
  const Bytes iv = Sequence(0xa0, 16);
  // Offset 3 is the low byte of the length field, 10 lies in the body, and 36 + 15 = 51 is the
  // last byte of the tag.
  for (const size_t flip : {size_t{3}, size_t{10}, clear.size() + 15}) {
    SCOPED_TRACE(flip);
    // New objects for each offset start again at the first nonce, so the changed byte is the only
    // difference from a packet that would verify.
    auto enc = CreateCipher("aes128-gcm@openssh.com");
    auto dec = CreateCipher("aes128-gcm@openssh.com");
    enc->SetKey(key.data());
    enc->SetIV(iv.data());
    dec->SetKey(key.data());
    dec->SetIV(iv.data());
    Bytes wire(clear.size() + 16);
    ASSERT_TRUE(enc->Encrypt(0, wire.data(), clear.data(), 32));
    wire[flip] ^= 0x80;
    Bytes back(clear.size());
    // The caller still passes 32 although flipping offset 3 makes the field read 160. The field is
    // sent in clear but authenticated as associated data, so the change must be refused.
    EXPECT_FALSE(dec->Decrypt(0, back.data(), wire.data(), 32));
  }
}

}  // namespace
}  // namespace ssh
