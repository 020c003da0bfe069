/*
 * Checks X25519 and Ed25519 against the vectors of RFC 7748 and RFC 8032 and against libcrypto on
 * random inputs. X25519 and LibcryptoX25519 compute the same product from the same byte strings,
 * so results compare directly. Sign and Open work on a combined buffer, the 64-byte signature
 * followed by the message, and check the reported lengths on every call. The refusal tests first
 * confirm that a vector opens and then alter it, so that a refusal can be put down to the change.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <openssl/evp.h>

#include "TestBytes.h"
#include "ssh/transport/CryptoInit.h"
#include "ssh/transport/Ed25519.h"
#include "ssh/transport/X25519.h"

namespace ssh {
namespace {

using kest::test::Bytes;
using kest::test::FromHex;
using kest::test::RandomBytes;
using kest::test::ToHex;

// Scalar and coordinate are 32 bytes, little-endian. The RFC scalars are passed in unclamped, so
// the multiplication has to do the clamping itself.
Bytes X25519(const Bytes& scalar, const Bytes& u) {
  Bytes out(32);
  X25519ScalarMult(out.data(), scalar.data(), u.data());
  return out;
}

Bytes LibcryptoX25519(const Bytes& scalar, const Bytes& u) {
  // libcrypto clamps the raw scalar while deriving, so the same unclamped bytes can go to both
  // implementations.
  EVP_PKEY* priv = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, scalar.data(), 32);
  EVP_PKEY* peer = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, u.data(), 32);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(priv, nullptr);
  Bytes out(32);
  // In: the room in out. Out: the number of bytes written.
  size_t len = out.size();
  EXPECT_EQ(EVP_PKEY_derive_init(ctx), 1);
  EXPECT_EQ(EVP_PKEY_derive_set_peer(ctx, peer), 1);
  EXPECT_EQ(EVP_PKEY_derive(ctx, out.data(), &len), 1);
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(peer);
  EVP_PKEY_free(priv);
  return out;
}

TEST(X25519Test, MatchesRfc7748Section52) {
  EXPECT_EQ(ToHex(X25519(FromHex("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4"),
                         FromHex("e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c"))),
            "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552");
  // The second vector's u has its top bit set; RFC 7748 clears it, so give it cleared here.
  EXPECT_EQ(ToHex(X25519(FromHex("4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d"),
                         FromHex("e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a413"))),
            "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957");
}

TEST(X25519Test, IteratedTestOfRfc7748) {
  // The iteration starts with 9, the base point's coordinate, as both scalar and u.
  Bytes k = FromHex("0900000000000000000000000000000000000000000000000000000000000000");
  Bytes u = k;
  for (int i = 1; i <= 1000; ++i) {
    Bytes r = X25519(k, u);
    // u must take the old scalar before k is overwritten; in the other order both would hold r and
    // the chain would leave the RFC's sequence.
    u = k;
    k = r;
    if (i == 1) {
      EXPECT_EQ(ToHex(k), "422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079");
    }
  }
  EXPECT_EQ(ToHex(k), "684cf59ba83309552800ef566f2f4d3c1c3887c49360e3875f2eb94d99532c51");
}

TEST(X25519Test, MatchesLibcryptoOnRandomInputs) {
  ASSERT_TRUE(EnsureCryptoProviders());
  for (int i = 0; i < 64; ++i) {
    const Bytes scalar = RandomBytes(32);
    Bytes u = RandomBytes(32);
    // Bit 255 is cleared because the two sides treat it differently: libcrypto ignores it as the
    // RFC demands, while X25519ScalarMult counts it. Left random, about half of the rounds would
    // disagree.
    u[31] &= 0x7f;
    EXPECT_EQ(ToHex(X25519(scalar, u)), ToHex(LibcryptoX25519(scalar, u)));
  }
}

TEST(X25519Test, TopBitOfTheCoordinateCountsAsTwoToThe255) {
  // 2^255 = 19 (mod p): u with bit 255 set acts as u + 19.
  const Bytes scalar = RandomBytes(32);
  Bytes u = RandomBytes(32);
  // Keeps u below 2^254, so u + 19 stays below p and needs no reduction.
  u[31] &= 0x3f;
  // Leaves at most 15 in the lowest byte, so adding 19 gives at most 34 and no carry into the next
  // byte is needed.
  u[0] &= 0x0f;
  Bytes withTopBit = u;
  withTopBit[31] |= 0x80;
  Bytes plus19 = u;
  plus19[0] = static_cast<uint8_t>(plus19[0] + 19);
  // The reference gets u + 19 without the top bit, since libcrypto would drop that bit and compute
  // with plain u.
  EXPECT_EQ(ToHex(X25519(scalar, withTopBit)), ToHex(LibcryptoX25519(scalar, plus19)));
  // Coordinates at or above p reduce as well: p + 9 acts as the base point 9.
  const Bytes pPlus9 = FromHex("f6ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
  // p is 2^255 - 19, whose lowest byte in little-endian order is ed; adding 9 makes it f6. The
  // right side is 09 followed by 31 zero bytes.
  EXPECT_EQ(ToHex(X25519(scalar, pPlus9)), ToHex(X25519(scalar, FromHex("09" + std::string(62, '0')))));
}

// All fields are hex: a 32-byte seed, a 32-byte public key, a message that may be empty, and the
// 64-byte signature without the message attached.
struct Ed25519Vector {
  const char* seed;
  const char* publicKey;
  const char* message;
  const char* signature;
};

// 1023 bytes, long enough that the SHA-512 computations inside Ed25519 run over several 128-byte
// blocks.
constexpr const char* kLongMessage =
    "08b8b2b733424243760fe426a4b54908632110a66c2f6591eabd3345e3e4eb98fa6e264bf09efe12ee50f8f54e9f77b1"
    "e355f6c50544e23fb1433ddf73be84d879de7c0046dc4996d9e773f4bc9efe5738829adb26c81b37c93a1b270b20329d"
    "658675fc6ea534e0810a4432826bf58c941efb65d57a338bbd2e26640f89ffbc1a858efcb8550ee3a5e1998bd177e93a"
    "7363c344fe6b199ee5d02e82d522c4feba15452f80288a821a579116ec6dad2b3b310da903401aa62100ab5d1a36553e"
    "06203b33890cc9b832f79ef80560ccb9a39ce767967ed628c6ad573cb116dbefefd75499da96bd68a8a97b928a8bbc10"
    "3b6621fcde2beca1231d206be6cd9ec7aff6f6c94fcd7204ed3455c68c83f4a41da4af2b74ef5c53f1d8ac70bdcb7ed1"
    "85ce81bd84359d44254d95629e9855a94a7c1958d1f8ada5d0532ed8a5aa3fb2d17ba70eb6248e594e1a2297acbbb39d"
    "502f1a8c6eb6f1ce22b3de1a1f40cc24554119a831a9aad6079cad88425de6bde1a9187ebb6092cf67bf2b13fd65f270"
    "88d78b7e883c8759d2c4f5c65adb7553878ad575f9fad878e80a0c9ba63bcbcc2732e69485bbc9c90bfbd62481d9089b"
    "eccf80cfe2df16a2cf65bd92dd597b0707e0917af48bbb75fed413d238f5555a7a569d80c3414a8d0859dc65a46128ba"
    "b27af87a71314f318c782b23ebfe808b82b0ce26401d2e22f04d83d1255dc51addd3b75a2b1ae0784504df543af8969b"
    "e3ea7082ff7fc9888c144da2af58429ec96031dbcad3dad9af0dcbaaaf268cb8fcffead94f3c7ca495e056a9b47acdb7"
    "51fb73e666c6c655ade8297297d07ad1ba5e43f1bca32301651339e22904cc8c42f58c30c04aafdb038dda0847dd988d"
    "cda6f3bfd15c4b4c4525004aa06eeff8ca61783aacec57fb3d1f92b0fe2fd1a85f6724517b65e614ad6808d6f6ee34df"
    "f7310fdc82aebfd904b01e1dc54b2927094b2db68d6f903b68401adebf5a7e08d78ff4ef5d63653a65040cf9bfd4aca7"
    "984a74d37145986780fc0b16ac451649de6188a7dbdf191f64b5fc5e2ab47b57f7f7276cd419c17a3ca8e1b939ae49e4"
    "88acba6b965610b5480109c8b17b80e1b7b750dfc7598d5d5011fd2dcc5600a32ef5b52a1ecc820e308aa342721aac09"
    "43bf6686b64b2579376504ccc493d97e6aed3fb0f9cd71a43dd497f01f17c0e2cb3797aa2a2f256656168e6c496afc5f"
    "b93246f6b1116398a346f1a641f3b041e989f7914f90cc2c7fff357876e506b50d334ba77c225bc307ba537152f3f161"
    "0e4eafe595f6d9d90d11faa933a15ef1369546868a7f3a45a96768d40fd9d03412c091c6315cf4fde7cb68606937380d"
    "b2eaaa707b4c4185c32eddcdd306705e4dc1ffc872eeee475a64dfac86aba41c0618983f8741c5ef68d3a101e8a3b8ca"
    "c60c905c15fc910840b94c00a0b9d0";

// The messages are 0, 1, 2 and 1023 bytes long. Other tests pick entries by index: 0 for its empty
// message, 2 for a message that can be altered, so the order matters.
constexpr Ed25519Vector kRfc8032Vectors[] = {
    {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd2"
     "5bf5f0595bbe24655141438e7a100b"},
    {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c38"
     "7b2eaeb4302aeeb00d291612bb0c00"},
    {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a"
     "7c15e9716ed28dc027beceea1ec40a"},
    {"f5e5767cf153319517630f226876b86c8160cc583bc013744c6bf255f5cc0ee5",
     "278117fc144c72340f67d0f2316e8386ceffbf2b2428c9c51fef7c597f1d426e", kLongMessage,
     "0aab4c900501b3e24d7cdf4663326a3a87df5e4843b2cbdb67cbf6e460fec350aa5371b1508f9f4528ecea23c436d94b5e"
     "8fcd4f681e30a6ac00a9704a188a03"},
};

// secretKey is 64 bytes, the seed followed by the public key. The result is the signature with a
// copy of the message behind it, hence the 64 extra bytes.
Bytes Sign(const Bytes& secretKey, const Bytes& message) {
  Bytes sm(message.size() + 64);
  size_t smlen = 0;
  EXPECT_EQ(Ed25519Sign(sm.data(), &smlen, message.data(), message.size(), secretKey.data()), 0);
  EXPECT_EQ(smlen, sm.size());
  return sm;
}

// Returns the code of Ed25519Open, 0 for a valid signature. The message buffer is handed back on
// failure too, so that a test can look at what was left in it.
int Open(const Bytes& sm, const Bytes& publicKey, Bytes* message = nullptr) {
  // Input shorter than a signature gets an empty buffer; without the test, 63 - 64 would wrap to a
  // huge size. The 0xEE fill makes it visible whether the call wrote to the buffer at all.
  Bytes m(sm.size() < 64 ? 0 : sm.size() - 64, 0xEE);
  size_t mlen = 0;
  const int rc = Ed25519Open(m.data(), &mlen, sm.data(), sm.size(), publicKey.data());
  if (rc == 0) {
    EXPECT_EQ(mlen, m.size());
  } else {
    // On failure the length is set to the largest size_t, which cannot be mistaken for the length
    // of an empty message.
    EXPECT_EQ(mlen, std::numeric_limits<size_t>::max());
  }
  if (message != nullptr) *message = m;
  return rc;
}

TEST(Ed25519Test, SignaturesMatchRfc8032Section71) {
  for (const auto& v : kRfc8032Vectors) {
    Bytes secretKey = FromHex(v.seed);
    const Bytes publicKey = FromHex(v.publicKey);
    // Ed25519Sign expects the public key behind the seed; it enters the hash that ties the
    // signature to the key.
    secretKey.insert(secretKey.end(), publicKey.begin(), publicKey.end());
    const Bytes message = FromHex(v.message);
    const Bytes sm = Sign(secretKey, message);
    EXPECT_EQ(ToHex(sm.data(), 64), v.signature);
    EXPECT_EQ(Bytes(sm.begin() + 64, sm.end()), message);
    Bytes opened;
    EXPECT_EQ(Open(sm, publicKey, &opened), 0);
    EXPECT_EQ(opened, message);
  }
}

TEST(Ed25519Test, OpenRefusesShortInputChangedMessageAndBadKeys) {
  const auto& v = kRfc8032Vectors[2];
  const Bytes publicKey = FromHex(v.publicKey);
  Bytes sm = FromHex(v.signature);
  const Bytes message = FromHex(v.message);
  sm.insert(sm.end(), message.begin(), message.end());
  ASSERT_EQ(Open(sm, publicKey), 0);

  // One byte short of a signature, so there is nothing to verify and the call must refuse before
  // reading S in full.
  EXPECT_EQ(Open(Bytes(sm.begin(), sm.begin() + 63), publicKey), -1);

  Bytes changed = sm;
  // The last byte belongs to the message, so af82 becomes af83 while R and S stay as they were.
  changed.back() ^= 1;
  Bytes opened;
  EXPECT_EQ(Open(changed, publicKey, &opened), -1);
  EXPECT_EQ(opened, Bytes(message.size(), 0)) << "a failed check zeroes the message output";

  // y = 2 has no x on the curve; y = p is not canonical.
  EXPECT_EQ(Open(sm, FromHex("02" + std::string(62, '0'))), -1);
  EXPECT_EQ(Open(sm, FromHex("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f")), -1);
}

TEST(Ed25519Test, OpenRefusesSAtOrAboveTheGroupOrder) {
  const auto& v = kRfc8032Vectors[0];
  const Bytes publicKey = FromHex(v.publicKey);
  Bytes sm = FromHex(v.signature);
  ASSERT_EQ(Open(sm, publicKey), 0);
  // S + L: the same value modulo L, but not canonical.
  const Bytes order = FromHex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  // Adds L to S byte by byte, lowest byte first, as both are little-endian. The first step is 5f +
  // ed = 14c, which stores 4c and carries 1; the next is b8 + d3 + 1 = 18c.
  unsigned carry = 0;
  for (int i = 0; i < 32; ++i) {
    const unsigned sum = sm[32 + i] + order[i] + carry;
    sm[32 + i] = static_cast<uint8_t>(sum);
    carry = sum >> 8;
  }
  // The top bytes are 0b and 10, so the sum fits in 32 bytes. A carry out would mean a truncated
  // value that is no longer S + L.
  ASSERT_EQ(carry, 0u);
  EXPECT_EQ(Open(sm, publicKey), -1);
  Bytes exactlyL = FromHex(v.signature);
  // S equal to L is the smallest value out of range, so the limit itself has to be refused, not
  // just what lies above it.
  std::copy(order.begin(), order.end(), exactlyL.begin() + 32);
  EXPECT_EQ(Open(exactlyL, publicKey), -1);
}

TEST(Ed25519Test, MatchesLibcryptoOnRandomKeysAndMessages) {
  ASSERT_TRUE(EnsureCryptoProviders());
  for (int i = 0; i < 24; ++i) {
    const Bytes seed = RandomBytes(32);
    // Lengths run from 0 to 23 * 37 = 851 bytes, so the empty message is covered as well.
    const Bytes message = RandomBytes(static_cast<size_t>(i * 37));
    EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), 32);
    ASSERT_NE(key, nullptr);
    Bytes publicKey(32);
    size_t len = 32;
    // The public key is derived from the seed by libcrypto and then used for both signing and
    // opening on our side.
    ASSERT_EQ(EVP_PKEY_get_raw_public_key(key, publicKey.data(), &len), 1);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    Bytes expected(64);
    size_t sigLen = 64;
    // No digest is named because Ed25519 does its own hashing; libcrypto wants a null type and the
    // whole message in one EVP_DigestSign call.
    ASSERT_EQ(EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key), 1);
    ASSERT_EQ(EVP_DigestSign(ctx, expected.data(), &sigLen, message.data(), message.size()), 1);
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);

    Bytes secretKey = seed;
    secretKey.insert(secretKey.end(), publicKey.begin(), publicKey.end());
    const Bytes sm = Sign(secretKey, message);
    // Ed25519 signatures are deterministic, with the nonce hashed from key and message, so two
    // correct implementations must agree on every byte.
    EXPECT_EQ(ToHex(sm.data(), 64), ToHex(expected));
    EXPECT_EQ(Open(sm, publicKey), 0);
  }
}

TEST(Ed25519Test, CryptoVerify32ComparesAllBytes) {
  Bytes a = RandomBytes(32);
  Bytes b = a;
  EXPECT_EQ(CryptoVerify32(a.data(), b.data()), 0);
  // First, middle and last byte. Restoring b each time leaves exactly one differing bit, and 0x80
  // shows that the highest bit of a byte is not lost when the differences are combined.
  for (const int i : {0, 17, 31}) {
    b = a;
    b[i] ^= 0x80;
    EXPECT_EQ(CryptoVerify32(a.data(), b.data()), -1);
  }
}

}  // namespace
}  // namespace ssh
