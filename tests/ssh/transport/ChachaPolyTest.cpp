/*
 * Checks ChaCha20 and Poly1305 against the vectors of RFC 8439 and against libcrypto on random
 * inputs. Encrypt takes a new ChachaState through key setup, IV setup and one encryption call, and
 * LibcryptoEncrypt computes the reference from the same four arguments. Tests about what survives
 * between calls drive a ChachaState themselves, because the block counter lives in that state. The
 * Poly1305 tests pass a 32-byte key with each message and compare the 16-byte tags as hex.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include "TestBytes.h"
#include "ssh/transport/Chacha.h"
#include "ssh/transport/CryptoInit.h"
#include "ssh/transport/Poly1305.h"

namespace ssh {
namespace {

using kest::test::Bytes;
using kest::test::FromHex;
using kest::test::RandomBytes;
using kest::test::ToHex;

Bytes KeyZeroToThirtyOne() {
  Bytes key(32);
  for (int i = 0; i < 32; ++i) key[i] = static_cast<uint8_t>(i);
  return key;
}

// Counter and nonce are 8 bytes each, passed as bare pointers, so shorter buffers would be read
// past their end. A new state per call means the keystream starts at the given counter each time.
Bytes Encrypt(const Bytes& key, const Bytes& counter, const Bytes& nonce, const Bytes& in) {
  ChachaState state;
  EXPECT_TRUE(ChachaKeySetup(state, key.data()));
  ChachaIvSetup(state, nonce.data(), counter.data());
  Bytes out(in.size());
  EXPECT_TRUE(ChachaEncryptBytes(state, in.data(), out.data(), in.size()));
  return out;
}

// libcrypto's ChaCha20 takes the counter words and nonce words as one 16-byte IV.
Bytes LibcryptoEncrypt(const Bytes& key, const Bytes& counter, const Bytes& nonce, const Bytes& in) {
  Bytes iv = counter;
  iv.insert(iv.end(), nonce.begin(), nonce.end());
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  Bytes out(in.size());
  int len = 0;
  EXPECT_EQ(EVP_EncryptInit_ex(ctx, EVP_chacha20(), nullptr, key.data(), iv.data()), 1);
  // Empty input skips the update, as there is nothing to encrypt and data() of an empty vector may
  // be null. No final call is needed either: a stream cipher holds no output back.
  if (!in.empty()) {
    EXPECT_EQ(EVP_EncryptUpdate(ctx, out.data(), &len, in.data(), static_cast<int>(in.size())), 1);
  }
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

TEST(ChachaTest, BlockMatchesRfc8439Section232) {
  // The RFC has a 32-bit counter and a 96-bit nonce, while here both are 64 bits. The first nonce
  // word therefore moves into the upper half of the counter: block counter 1 and nonce
  // 000000090000004a00000000 become 01000000 00000009 and 0000004a 00000000. Encrypting 64 zero
  // bytes yields the bare keystream block.
  const Bytes out = Encrypt(KeyZeroToThirtyOne(), FromHex("0100000000000009"), FromHex("0000004a00000000"), Bytes(64));
  EXPECT_EQ(ToHex(out),
            "10f1e7e4d13b5915500fdd1fa32071c4c7d1f4c733c068030422aa9ac3d46c4e"
            "d2826446079faa0914c2d705d98b02a2b5129cd1de164eb9cbd083e8a2503c4e");
}

TEST(ChachaTest, EncryptionMatchesRfc8439Section242) {
  const std::string text =
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, "
      "sunscreen would be it.";
  const Bytes plain(text.begin(), text.end());
  // The first nonce word is zero in this vector, so the upper counter half is too. The 114-byte
  // text takes one full block and 50 bytes of the next.
  const Bytes out = Encrypt(KeyZeroToThirtyOne(), FromHex("0100000000000000"), FromHex("0000004a00000000"), plain);
  EXPECT_EQ(ToHex(out),
            "6e2e359a2568f98041ba0728dd0d6981e97e7aec1d4360c20a27afccfd9fae0bf91b65c5524733ab8f593dabcd62b357"
            "1639d624e65152ab8f530c359f0861d807ca0dbf500d6a6156a38e088a22b65e52bc514d16ccf806818ce91ab7793736"
            "5af90bbf74a35be6b40b8eedf2785e42874d");
}

TEST(ChachaTest, CallEndingInsideABlockDropsTheRestOfIt) {
  const Bytes key = RandomBytes(32), nonce = RandomBytes(8), plain = RandomBytes(128);
  ChachaState one;
  ASSERT_TRUE(ChachaKeySetup(one, key.data()));
  // A null counter starts at block 0; EncryptsInPlace compares it with eight zero bytes.
  ChachaIvSetup(one, nonce.data(), nullptr);
  Bytes whole(128);
  ASSERT_TRUE(ChachaEncryptBytes(one, plain.data(), whole.data(), 128));

  // Splitting at 64 ends the first call on a block boundary, so the second call carries on exactly
  // where the whole run would. Splitting at 50 discards keystream bytes 50 to 63, so everything
  // from byte 50 on differs from the whole run.
  for (const auto& [first, second, sameAsWhole] : {std::tuple{64, 36, true}, std::tuple{50, 50, false}}) {
    ChachaState split;
    ASSERT_TRUE(ChachaKeySetup(split, key.data()));
    ChachaIvSetup(split, nonce.data(), nullptr);
    Bytes out(first + second);
    ASSERT_TRUE(ChachaEncryptBytes(split, plain.data(), out.data(), first));
    ASSERT_TRUE(ChachaEncryptBytes(split, plain.data() + first, out.data() + first, second));
    EXPECT_EQ(std::memcmp(out.data(), whole.data(), first), 0);
    const bool same = std::memcmp(out.data() + first, whole.data() + first, second) == 0;
    EXPECT_EQ(same, sameAsWhole) << first << "+" << second;
    if (!sameAsWhole) {
      // The second call started at the next block: its keystream is block 1's.
      for (int i = 0; i < second; ++i) {
        // XOR with the plaintext recovers the keystream. For i = 0 this compares byte 50 of the
        // split output with byte 64 of the whole one; the highest index used is 64 + 49 = 113,
        // inside the 128 bytes.
        EXPECT_EQ(out[first + i] ^ plain[first + i], whole[64 + i] ^ plain[64 + i]);
      }
    }
  }
}

TEST(ChachaTest, CounterCarriesFromWord12IntoWord13) {
  const Bytes key = RandomBytes(32), nonce = RandomBytes(8);
  ChachaState state;
  ASSERT_TRUE(ChachaKeySetup(state, key.data()));
  ChachaIvSetup(state, nonce.data(), FromHex("ffffffff00000000").data());
  Bytes out(128);
  ASSERT_TRUE(ChachaEncryptBytes(state, Bytes(128).data(), out.data(), 128));
  // Two blocks were produced. The first used words (ffffffff, 0) and moved them to (0, 1), the
  // second moved them to (1, 1).
  EXPECT_EQ(state.input[12], 1u);
  EXPECT_EQ(state.input[13], 1u);
  // These counter bytes are word 12 = 0 and word 13 = 1, the value the second block must have
  // used. Without the carry it would have been made with counter 0.
  const Bytes second = Encrypt(key, FromHex("0000000001000000"), nonce, Bytes(64));
  EXPECT_EQ(ToHex(Bytes(out.begin() + 64, out.end())), ToHex(second));
}

TEST(ChachaTest, EncryptionFailsWithoutAKey) {
  ChachaState state;
  // Only the IV is set, so the failure below can come from nothing but the missing key.
  ChachaIvSetup(state, Bytes(8).data(), nullptr);
  Bytes buffer(64);
  EXPECT_FALSE(ChachaEncryptBytes(state, buffer.data(), buffer.data(), buffer.size()));
}

TEST(ChachaTest, MatchesLibcryptoOnRandomInputs) {
  ASSERT_TRUE(EnsureCryptoProviders());
  // The lengths sit on and around multiples of 64, 256 and 512, where code that handles several
  // blocks at a time changes path. 0 covers empty input, and 4113 is 64 blocks plus 17 bytes.
  for (const size_t len : {0, 1, 63, 64, 65, 255, 256, 257, 511, 512, 513, 1000, 4113}) {
    for (int round = 0; round < 4; ++round) {
      const Bytes key = RandomBytes(32), nonce = RandomBytes(8), plain = RandomBytes(len);
      Bytes counter = RandomBytes(8);
      // Word 12 starts at fffffffd, so blocks 0 to 2 use it up and block 3 is the first after the
      // carry. Lengths above 192 bytes reach it.
      if (round == 0) counter = FromHex("fdffffff00000000");  // carries inside the run
      EXPECT_EQ(ToHex(Encrypt(key, counter, nonce, plain)), ToHex(LibcryptoEncrypt(key, counter, nonce, plain)))
          << "length " << len;
    }
  }
}

TEST(ChachaTest, EncryptsInPlace) {
  const Bytes key = RandomBytes(32), nonce = RandomBytes(8), plain = RandomBytes(700);
  // The plaintext is kept apart because the call overwrites its own input. 700 bytes are ten full
  // blocks and a 60-byte tail, so both kinds are done in place.
  Bytes buffer = plain;
  ChachaState state;
  ASSERT_TRUE(ChachaKeySetup(state, key.data()));
  ChachaIvSetup(state, nonce.data(), nullptr);
  ASSERT_TRUE(ChachaEncryptBytes(state, buffer.data(), buffer.data(), buffer.size()));
  EXPECT_EQ(ToHex(buffer), ToHex(Encrypt(key, Bytes(8), nonce, plain)));
}

// Reference tag from libcrypto's EVP_MAC interface. The context and the fetched algorithm are
// separate objects, and both must be freed.
Bytes LibcryptoPoly1305(const Bytes& key, const Bytes& msg) {
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "POLY1305", nullptr);
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
  Bytes tag(16);
  size_t len = 0;
  EXPECT_EQ(EVP_MAC_init(ctx, key.data(), key.size(), nullptr), 1);
  EXPECT_EQ(EVP_MAC_update(ctx, msg.data(), msg.size()), 1);
  EXPECT_EQ(EVP_MAC_final(ctx, tag.data(), &len, tag.size()), 1);
  EVP_MAC_CTX_free(ctx);
  EVP_MAC_free(mac);
  return tag;
}

TEST(Poly1305Test, TagMatchesRfc8439Section252) {
  // The first 16 bytes are r, which Poly1305 clamps, and the last 16 are s, which is added at the
  // end. The 34-byte text leaves a two-byte final block.
  const Bytes key = FromHex("85d6be7857556d337f4452fe42d506a80103808afb0db2fd4abff6af4149f51b");
  const std::string text = "Cryptographic Forum Research Group";
  uint8_t tag[16];
  Poly1305 poly;
  ASSERT_TRUE(
      poly.Auth(tag, reinterpret_cast<const uint8_t*>(text.data()), text.size(), key.data()));
  EXPECT_EQ(ToHex(tag, 16), "a8061dc1305136c6c22b8baf0c0127a9");
}

TEST(Poly1305Test, OneObjectMatchesLibcryptoOnRandomInputs) {
  ASSERT_TRUE(EnsureCryptoProviders());
  Poly1305 poly;  // keyed afresh for every message
  std::vector<size_t> lengths;
  // Because 7 and 16 share no factor, stepping by 7 from 0 to 294 meets every possible length of
  // the last 16-byte block, including none.
  for (size_t len = 0; len <= 300; len += 7) lengths.push_back(len);
  for (const size_t len : {256u, 319u, 320u, 1024u, 4099u, 65549u}) lengths.push_back(len);
  for (const size_t len : lengths) {
    const Bytes key = RandomBytes(32), msg = RandomBytes(len);
    uint8_t tag[16];
    ASSERT_TRUE(poly.Auth(tag, msg.data(), msg.size(), key.data()));
    EXPECT_EQ(ToHex(tag, 16), ToHex(LibcryptoPoly1305(key, msg))) << "length " << len;
  }
}

TEST(Poly1305Test, ExtremeKeysAndMessagesMatchLibcrypto) {
  // All-ones r, s and message push every limb to its limit and exercise the final reduction.
  for (const uint8_t fill : {uint8_t{0x00}, uint8_t{0xff}}) {
    // The message is 256 full blocks and a 15-byte tail. With fill 0x00 both r and s are zero, so
    // the tag is zero whatever the message holds.
    const Bytes key(32, fill), msg(4096 + 15, 0xff);
    uint8_t tag[16];
    Poly1305 poly;
    ASSERT_TRUE(poly.Auth(tag, msg.data(), msg.size(), key.data()));
    EXPECT_EQ(ToHex(tag, 16), ToHex(LibcryptoPoly1305(key, msg)));
  }
}

}  // namespace
}  // namespace ssh
