/*
 * Checks the host-key signature classes, the Diffie-Hellman group helpers and the EC point check
 * against keys made at run time with libcrypto. The signature tests share one RSA, DSA and ECDSA
 * key set, created on first use, and go through a table that pairs a factory for a signer with one
 * for an empty verifier; the public half travels between the two as a blob. Their expectations fix
 * a three-way result for Verify: 1 for a match, 0 for a readable signature that does not match, -1
 * for one that is refused as input. Loading a public blob answers 1 or 0. The group and point
 * tests at the end stand apart and use no shared keys.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include <openssl/core_names.h>
#include <openssl/rsa.h>

#include "TestBytes.h"
#include "ssh/transport/CSSHKeyPair.h"
#include "ssh/transport/DhGroup.h"
#include "ssh/transport/EcValidatePublic.h"
#include "ssh/transport/PkeyOps.h"
#include "ssh/transport/cryptECDH.h"
#include "ssh/transport/cryptoDSS.h"
#include "ssh/transport/cryptoED25519.h"
#include "ssh/transport/cryptoRSA.h"

namespace ssh {
namespace {

using kest::test::Bytes;
using kest::test::FromHex;
using kest::test::RandomBytes;
using kest::test::ToHex;

// One key pair per type for the whole test program.
const CSSHKeyPair& Keys() {
  // The lambda runs on the first call and its result is kept for later ones. The set is not
  // deleted, so references and key pointers taken from it stay good until the program ends. It
  // uses EXPECT because ASSERT contains a plain return, which does not compile in a function that
  // returns a value.
  static const CSSHKeyPair* keys = [] {
    auto* k = new CSSHKeyPair;
    EXPECT_EQ(k->GenerateKey(kKeyRsa, 1024), 0);
    EXPECT_EQ(k->GenerateKey(kKeyDsa, 1024), 0);
    EXPECT_EQ(k->GenerateKey(kKeyEcdsa, 256), 0);
    return k;
  }();
  return *keys;
}

// Makes a new key on each call, so two signers from here hold different keys. The 64-byte secret
// is put together as the 32-byte private seed followed by the 32-byte public key.
std::unique_ptr<cryptoED25519> Ed25519Signer() {
  auto key = std::make_unique<cryptoED25519>();
  EVP_PKEY* pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  Bytes secret(64);
  size_t len = 32;
  EXPECT_EQ(EVP_PKEY_get_raw_private_key(pkey, secret.data(), &len), 1);
  // The length is both input and output: it states the room left in the buffer and is overwritten
  // with the size written, so it is set again before the second call.
  len = 32;
  EXPECT_EQ(EVP_PKEY_get_raw_public_key(pkey, secret.data() + 32, &len), 1);
  EVP_PKEY_free(pkey);
  key->SetSecretKey(std::span<const uint8_t, 64>(secret.data(), 64));
  return key;
}

// Holds factories instead of objects, so a test can make a fresh signer or verifier per check and
// no state carries over from an earlier one.
struct Algorithm {
  const char* name;
  std::function<std::unique_ptr<cryptoKEX>()> signer;    // holds the private key
  std::function<std::unique_ptr<cryptoKEX>()> verifier;  // empty, filled from the public blob
};

std::vector<Algorithm> Algorithms() {
  // The factories below refer to this key set after the function has returned. That works because
  // Keys() hands out an object that lives as long as the program.
  const CSSHKeyPair& k = Keys();
  std::vector<Algorithm> list = {
      {"ssh-rsa", [&] { return std::make_unique<cryptoRSA>(k.RsaKey()); }, [] { return std::make_unique<cryptoRSA>(); }},
      {"rsa-sha2-256", [&] { return std::make_unique<cryptoRSA_SHA2_256>(k.RsaKey()); },
       [] { return std::make_unique<cryptoRSA_SHA2_256>(); }},
      {"rsa-sha2-512", [&] { return std::make_unique<cryptoRSA_SHA2_512>(k.RsaKey()); },
       [] { return std::make_unique<cryptoRSA_SHA2_512>(); }},
      {"ssh-dss", [&] { return std::make_unique<cryptoDSS>(k.DsaKey()); }, [] { return std::make_unique<cryptoDSS>(); }},
      {"ecdsa-sha2-nistp256", [&] { return std::make_unique<cryptECDH256>(k.EcKey()); },
       [] { return std::make_unique<cryptECDH256>(); }},
      {"ssh-ed25519", [] { return Ed25519Signer(); }, [] { return std::make_unique<cryptoED25519>(); }},
  };
  return list;
}

// A verifier loaded with the signer's public blob.
std::unique_ptr<cryptoKEX> VerifierFor(const Algorithm& a, cryptoKEX& signer) {
  std::unique_ptr<cryptoKEX> verifier = a.verifier();
  // The blob carries public values alone, so a verifier that later accepts a signature did so
  // without the private key.
  CSSHBuffer& blob = signer.GetPublicBlob();
  EXPECT_EQ(verifier->SetPublicBlob(blob), 1) << a.name;
  return verifier;
}

TEST(HostKeyTest, SignaturesVerifyAndFailAfterAnyChange) {
  const Bytes data = RandomBytes(100);
  for (const Algorithm& a : Algorithms()) {
    std::unique_ptr<cryptoKEX> signer = a.signer();
    EXPECT_STREQ(signer->GetName(), a.name);
    std::vector<uint8_t> sig;
    ASSERT_EQ(signer->Sign(sig, data), 0) << a.name;
    const std::unique_ptr<cryptoKEX> verifier = VerifierFor(a, *signer);
    EXPECT_EQ(verifier->Verify(sig, data), 1) << a.name;

    Bytes changedData = data;
    // One flipped bit in the message leaves the signature well formed, so the answer has to be
    // exactly 0 and not the -1 of unreadable input.
    changedData[50] ^= 1;
    EXPECT_EQ(verifier->Verify(sig, changedData), 0) << a.name;
    std::vector<uint8_t> changedSig = sig;
    // The last byte belongs to the signature value, not to the name or a length. Algorithms may
    // call the damaged value a mismatch or refuse it outright, so the check accepts 0 and -1
    // alike.
    changedSig.back() ^= 1;
    EXPECT_NE(verifier->Verify(changedSig, data), 1) << a.name;
    std::vector<uint8_t> longer = sig;
    longer.push_back(0);
    EXPECT_EQ(verifier->Verify(longer, data), -1) << a.name << ": a byte after the signature string";
    // With the last byte gone, the length in front of the signature value promises one byte more
    // than is there, which makes this a parse failure.
    EXPECT_EQ(verifier->Verify(std::span<const uint8_t>(sig.data(), sig.size() - 1), data), -1) << a.name;
  }
}

TEST(HostKeyTest, RsaSignatureNamesMustMatchTheClass) {
  const Bytes data = RandomBytes(20);
  // Both objects use the same RSA key, so the refusals below come from the signature name and hash
  // and not from a different key.
  cryptoRSA sha1(Keys().RsaKey());
  cryptoRSA_SHA2_256 sha256(Keys().RsaKey());
  std::vector<uint8_t> sha1Sig, sha256Sig;
  ASSERT_EQ(sha1.Sign(sha1Sig, data), 0);
  ASSERT_EQ(sha256.Sign(sha256Sig, data), 0);
  EXPECT_EQ(sha256.Verify(sha1Sig, data), -1);
  EXPECT_EQ(sha1.Verify(sha256Sig, data), -1);
  // VerifySHA1 accepts an ssh-rsa signature even on the SHA-256 class, whose Verify has just
  // refused the same bytes.
  EXPECT_EQ(sha256.VerifySHA1(sha1Sig, data), 1);
  EXPECT_EQ(sha1.VerifySHA1(sha256Sig, data), -1);
  EXPECT_EQ(cryptoDSS(Keys().DsaKey()).VerifySHA1(sha1Sig, data), 0);
}

// Signs the k-byte block `em` with the raw RSA private operation and wraps it as a blob.
std::vector<uint8_t> RawRsaSignatureBlob(const char* name, const Bytes& em) {
  // The block must be as long as the modulus and, read as a number, smaller than it. Callers meet
  // the second condition by starting the block with a zero byte.
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(Keys().RsaKey(), nullptr);
  Bytes sig(em.size());
  size_t len = sig.size();
  EXPECT_EQ(EVP_PKEY_sign_init(ctx), 1);
  // Without this libcrypto would add PKCS #1 padding itself, and the tests could not choose the
  // encoded bytes.
  EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING), 1);
  EXPECT_EQ(EVP_PKEY_sign(ctx, sig.data(), &len, em.data(), em.size()), 1);
  EVP_PKEY_CTX_free(ctx);
  CSSHBuffer b;
  b.PutCString(name);
  b.PutString(sig);
  return {b.GetData(), b.GetData() + b.GetLength()};
}

TEST(HostKeyTest, RsaVerificationChecksTheWholePkcs1Encoding) {
  const Bytes data = RandomBytes(32);
  const Bytes prefix = FromHex("003031300d060960864801650304020105000420");
  Bytes digest(32);
  ASSERT_TRUE(Digest(EVP_sha256(), data, digest.data()));
  const size_t k = static_cast<size_t>(EVP_PKEY_get_size(Keys().RsaKey()));
  const auto encode = [&](size_t leadingZeros, size_t padding) {
    Bytes em(leadingZeros, 0);
    em.push_back(0x01);
    em.insert(em.end(), padding, 0xFF);
    em.insert(em.end(), prefix.begin(), prefix.end());
    em.insert(em.end(), digest.begin(), digest.end());
    return em;
  };
  // Padding that fills the block exactly. With the 1024-bit key k is 128, so this is 128 - 2 - 20
  // - 32 = 74; the 2 stands for the leading zero and the 0x01 marker.
  const size_t fullPadding = k - 2 - prefix.size() - digest.size();
  cryptoRSA_SHA2_256 verifier(Keys().RsaKey());
  ASSERT_EQ(verifier.Verify(RawRsaSignatureBlob("rsa-sha2-256", encode(1, fullPadding)), data), 1);
  // An encoding one byte short (two leading zeros) is refused.
  EXPECT_EQ(verifier.Verify(RawRsaSignatureBlob("rsa-sha2-256", encode(2, fullPadding - 1)), data), 0);
  // So are decoded values far shorter than marker, prefix and digest together.
  for (const char* tiny : {"00", "01", "0100"}) {
    // Puts the tail just before a final zero byte and cuts the block back to k bytes. With k =
    // 128, "01" lands at index 126 and gives the number 0x100, while "0100" lands at 125 and 126
    // and gives 0x10000.
    Bytes em(k - 1, 0);
    const Bytes tail = FromHex(tiny);
    em.insert(em.end() - static_cast<long>(tail.size()), tail.begin(), tail.end());
    em.resize(k);
    EXPECT_EQ(verifier.Verify(RawRsaSignatureBlob("rsa-sha2-256", em), data), 0) << tiny;
  }
}

TEST(HostKeyTest, DsaAndEd25519SignatureLengthsAreExact) {
  const Bytes data = RandomBytes(10);
  cryptoDSS dss(Keys().DsaKey());
  // The lengths on either side of 40, the size of r and s at 20 bytes each. The answer is -1, not
  // 0, so the length is refused as bad input.
  for (const size_t len : {39u, 41u}) {
    CSSHBuffer b;
    b.PutCString("ssh-dss");
    b.PutString(Bytes(len, 1));
    EXPECT_EQ(dss.Verify(b.Unread(), data), -1) << len;
  }
  const std::unique_ptr<cryptoED25519> ed = Ed25519Signer();
  std::vector<uint8_t> sig;
  ASSERT_EQ(ed->Sign(sig, data), 0);
  CSSHBuffer parsed;
  parsed.Append(sig);
  // Skips the algorithm name, so that the next string read is the bare signature.
  static_cast<void>(parsed.GetString());
  const SecureBytes raw = parsed.GetString();
  for (const size_t len : {63u, 65u}) {
    Bytes wrong(raw.data(), raw.data() + raw.size());
    // Cuts a genuine signature to 63 bytes or extends it to 65 with a zero, so the length is what
    // is wrong with it.
    wrong.resize(len);
    CSSHBuffer b;
    b.PutCString("ssh-ed25519");
    b.PutString(wrong);
    EXPECT_EQ(ed->Verify(b.Unread(), data), -1) << len;
  }
}

TEST(HostKeyTest, EcdsaPublicBlobChecks) {
  const std::unique_ptr<cryptoKEX> signer = std::make_unique<cryptECDH256>(Keys().EcKey());
  CSSHBuffer& good = signer->GetPublicBlob();
  CSSHBuffer parsed;
  parsed.Append(good.Unread());
  // The blob holds three strings: key type, curve identifier and point. The first two are skipped
  // to reach the point.
  static_cast<void>(parsed.GetString());
  static_cast<void>(parsed.GetString());
  const SecureBytes q = parsed.GetString();

  const auto blob = [](const char* name, const char* curve, std::span<const uint8_t> point) {
    auto b = std::make_unique<CSSHBuffer>();
    b->PutCString(name);
    b->PutCString(curve);
    b->PutString(point);
    return b;
  };
  cryptECDH256 reader;
  EXPECT_EQ(reader.SetPublicBlob(*blob("ecdsa-sha2-nistp256", "nistp384", q.span())), 1)
      << "the curve identifier string is not compared";
  EXPECT_EQ(cryptECDH384().SetPublicBlob(*blob("ecdsa-sha2-nistp256", "nistp256", q.span())), 0);
  EXPECT_EQ(reader.SetPublicBlob(*blob("ecdsa-sha2-nistp256", "nistp256", Bytes{0x00})), 0) << "infinity";
  Bytes offCurve(q.data(), q.data() + q.size());
  // An uncompressed P-256 point has 65 bytes: a form byte, then X and Y of 32 bytes each. Index 64
  // is the last byte of Y, so X stays as it was and Y no longer fits the curve equation.
  offCurve[64] ^= 1;
  EXPECT_EQ(reader.SetPublicBlob(*blob("ecdsa-sha2-nistp256", "nistp256", offCurve)), 0) << "not on the curve";
}

TEST(HostKeyTest, RsaPublicBlobWithExponent35) {
  cryptoRSA rsa(Keys().RsaKey());
  // Sixteen bytes reach just past the exponent: 4 for the name length, 7 for the name, 4 for the
  // exponent length and 1 for its value, 0x23 = 35.
  const std::string hex = ToHex(rsa.GetPublicBlob().GetData(), 16);
  EXPECT_EQ(hex, "00000007" + ToHex(Bytes{'s', 's', 'h', '-', 'r', 's', 'a'}) + "0000000123");
}

TEST(HostKeyTest, IsEqualComparesPublicKeys) {
  CSSHKeyPair other;
  ASSERT_EQ(other.GenerateKey(kKeyRsa, 1024), 0);
  // The comparison looks at the key and not at the signature hash, so two RSA classes on one key
  // are equal.
  EXPECT_EQ(cryptoRSA(Keys().RsaKey()).IsEqual(cryptoRSA_SHA2_512(Keys().RsaKey())), 1);
  EXPECT_EQ(cryptoRSA(Keys().RsaKey()).IsEqual(cryptoRSA(other.RsaKey())), 0);
  EXPECT_EQ(cryptoRSA(Keys().RsaKey()).IsEqual(cryptoDSS(Keys().DsaKey())), 0);
  EXPECT_EQ(cryptoDSS(Keys().DsaKey()).IsEqual(cryptoDSS(Keys().DsaKey())), 1);
  EXPECT_EQ(cryptECDH256(Keys().EcKey()).IsEqual(cryptECDH256(Keys().EcKey())), 0);
  const auto ed = Ed25519Signer();
  // This object receives the public half alone and must still equal the full key pair.
  cryptoED25519 copy;
  ASSERT_EQ(copy.SetPublicBlob(ed->GetPublicBlob()), 1);
  EXPECT_EQ(ed->IsEqual(copy), 1);
  EXPECT_EQ(ed->IsEqual(*Ed25519Signer()), 0);
}

TEST(HostKeyTest, VerifySha1RefusesSmallModuli) {
  // The bit count is passed through a variable argument list that is read as size_t, so it has to
  // be given in that type.
  EVP_PKEY* small = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{512});
  ASSERT_NE(small, nullptr);
  cryptoRSA rsa(small);
  // The object is used after this release, so its constructor must have kept a reference of its
  // own.
  EVP_PKEY_free(small);
  const Bytes data = RandomBytes(8);
  std::vector<uint8_t> sig;
  ASSERT_EQ(rsa.Sign(sig, data), 0);
  EXPECT_EQ(rsa.Verify(sig, data), 1);
  EXPECT_EQ(rsa.VerifySHA1(sig, data), -1);
}

TEST(HostKeyTest, RsaModuliAboveLibcryptoLimitAreNotChecked) {
  CSSHBuffer blob;
  blob.PutCString("ssh-rsa");
  blob.PutString(Bytes{0x23});
  // 16392 / 8 + 1 = 2050 bytes: one zero byte to keep the number positive and 2049 bytes of value.
  // With the top bit set below, the modulus has 16392 bits, 8 more than libcrypto's limit of
  // 16384.
  Bytes modulus = RandomBytes(16392 / 8 + 1);
  modulus[0] = 0x00;
  modulus[1] |= 0x80;
  modulus.back() |= 1;
  blob.PutString(modulus);
  cryptoRSA rsa;
  // The blob may be refused at this point, and the test then passes with nothing more to check. If
  // it loads, verification has to refuse it.
  if (rsa.SetPublicBlob(blob) == 1) {
    CSSHBuffer sig;
    sig.PutCString("ssh-rsa");
    // As long as the modulus and smaller in value, so neither length nor range explains the
    // refusal.
    sig.PutString(Bytes(2049, 0x11));
    EXPECT_EQ(rsa.Verify(sig.Unread(), Bytes{1, 2, 3}), -1);
  }
}

TEST(HostKeyTest, MalformedPublicBlobsAreRefused) {
  for (const Algorithm& a : Algorithms()) {
    std::unique_ptr<cryptoKEX> signer = a.signer();
    CSSHBuffer& blob = signer->GetPublicBlob();
    const Bytes whole(blob.GetData(), blob.GetData() + blob.GetLength());
    CSSHBuffer cut;
    // Leaves out the last byte, so the final string is shorter than its length field says.
    cut.Append(whole.data(), static_cast<uint32_t>(whole.size() - 1));
    EXPECT_EQ(a.verifier()->SetPublicBlob(cut), 0) << a.name;
    CSSHBuffer wrongName;
    wrongName.PutCString("ssh-unknown");
    // Skips a 4-byte length and seven letters of name. For ssh-dss that is the whole name, and the
    // key fields follow the wrong name intact; a longer name leaves its last letters in front of
    // them.
    wrongName.Append(whole.data() + 4 + 7, static_cast<uint32_t>(whole.size() - 11));
    EXPECT_EQ(a.verifier()->SetPublicBlob(wrongName), 0) << a.name;
  }
}

// The 1024-bit MODP prime of RFC 2409 (Oakley group 2).
constexpr const char* kPrime1024 =
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A08798E3404DD"
    "EF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
    "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE65381FFFFFFFFFFFFFFFF";

TEST(DhGroupTest, PublicValueValidity) {
  const auto group = DhNewGroup("2", kPrime1024);
  ASSERT_NE(group, nullptr);
  const auto value = [](const char* hex, bool negative = false) {
    BIGNUM* bn = nullptr;
    BN_hex2bn(&bn, hex);
    BN_set_negative(bn, negative ? 1 : 0);
    return BignumPtr(bn);
  };
  // Hexadecimal values that are zero or have a single bit set. With generator 2, a power of two
  // below p gives its exponent away. The value 3, with two bits set, is accepted further down.
  for (const char* refused : {"0", "1", "2", "80", "10000000000000000"}) {
    EXPECT_EQ(DhPubIsValid(*group, value(refused).get()), 0) << refused;
  }
  EXPECT_EQ(DhPubIsValid(*group, group->p.get()), 0);
  BignumPtr pMinusOne(BN_dup(group->p.get()));
  ASSERT_EQ(BN_sub_word(pMinusOne.get(), 1), 1);
  EXPECT_EQ(DhPubIsValid(*group, pMinusOne.get()), 0);
  // Subtracts from the same number again, so this is p - 2, the largest value in range.
  ASSERT_EQ(BN_sub_word(pMinusOne.get(), 1), 1);
  EXPECT_EQ(DhPubIsValid(*group, pMinusOne.get()), 1);
  EXPECT_EQ(DhPubIsValid(*group, value("3", true).get()), 0);
  EXPECT_EQ(DhPubIsValid(*group, value("3").get()), 1);
}

TEST(DhGroupTest, NewGroupAndKeyGeneration) {
  EXPECT_EQ(DhNewGroup("2", "xyz"), nullptr);
  EXPECT_EQ(DhNewGroup("", "17"), nullptr);
  auto group = DhNewGroup("2", kPrime1024);
  ASSERT_NE(group, nullptr);
  ASSERT_TRUE(DhGenKey(*group, 128));
  ASSERT_TRUE(group->priv && group->pub);
  // The private exponent gets twice the requested bits: 2 * 128 = 256, with the top bit set.
  EXPECT_EQ(BN_num_bits(group->priv.get()), 256);
  EXPECT_EQ(DhPubIsValid(*group, group->pub.get()), 1);
  BignumPtr expected(BN_new());
  BnCtxPtr ctx(BN_CTX_new());
  ASSERT_EQ(BN_mod_exp(expected.get(), group->g.get(), group->priv.get(), group->p.get(), ctx.get()), 1);
  EXPECT_EQ(BN_cmp(expected.get(), group->pub.get()), 0);
  // A 1024-bit prime cannot serve a need of 513 (1026 bits): nothing is made.
  auto small = DhNewGroup("2", kPrime1024);
  EXPECT_TRUE(DhGenKey(*small, 513));
  EXPECT_FALSE(small->priv);
}

TEST(EcValidatePublicTest, GeneratorIsValidInfinityIsNot) {
  EcGroupPtr group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
  // Here 0 means valid and -1 invalid, unlike DhPubIsValid, which answers 1 for a valid value.
  EXPECT_EQ(EcValidatePublic(group.get(), EC_GROUP_get0_generator(group.get())), 0);
  EcPointPtr infinity(EC_POINT_new(group.get()));
  ASSERT_EQ(EC_POINT_set_to_infinity(group.get(), infinity.get()), 1);
  EXPECT_EQ(EcValidatePublic(group.get(), infinity.get()), -1);
}

}  // namespace
}  // namespace ssh
