// The server's side of every key-exchange method against a client side written here from the
// RFCs: exchange hash, signature, session identifier and key derivation.
#include <gtest/gtest.h>

#include <openssl/core_names.h>
#include <openssl/obj_mac.h>
#include <openssl/objects.h>

#include <memory>
#include <string>

#include "TestBytes.h"
#include "ssh/transport/CSSHKeyPair.h"
#include "ssh/transport/DhPrimes.h"
#include "ssh/transport/KexServerReply.h"
#include "ssh/transport/OpenSslTypes.h"
#include "ssh/transport/PkeyOps.h"
#include "ssh/transport/X25519.h"
#include "ssh/transport/cryptECDH.h"
#include "ssh/transport/cryptoDH.h"
#include "ssh/transport/cryptoDSS.h"
#include "ssh/transport/cryptoKEX.h"
#include "ssh/transport/cryptoRSA.h"

namespace ssh {
namespace {

using kest::test::Bytes;
using kest::test::FromHex;
using kest::test::RandomBytes;

// The curve's standard base point, u = 9. The encoding is little-endian, so the 9 is in the first
// byte and the rest are zero.
constexpr uint8_t kBasePoint[kX25519Len] = {9};

// The host keys of a test: RSA, DSA and ECDSA P-256.
std::unique_ptr<CSSHKeyPair> MakeHostKeys() {
  auto keys = std::make_unique<CSSHKeyPair>();
  EXPECT_EQ(keys->GenerateKey(kKeyRsa, 2048), 0);
  EXPECT_EQ(keys->GenerateKey(kKeyDsa, 1024), 0);
  EXPECT_EQ(keys->GenerateKey(kKeyEcdsa, 256), 0);
  return keys;
}

// A verifier for the host-key algorithm's signatures, keyed from K_S.
std::unique_ptr<cryptoKEX> Verifier(const std::string& name, const SecureBytes& hostKey) {
  // Stays null for a name not listed here, and the function also returns null when the blob is
  // refused, so callers need a single null check.
  std::unique_ptr<cryptoKEX> v;
  if (name == "ssh-rsa") v = std::make_unique<cryptoRSA>();
  if (name == "rsa-sha2-256") v = std::make_unique<cryptoRSA_SHA2_256>();
  if (name == "rsa-sha2-512") v = std::make_unique<cryptoRSA_SHA2_512>();
  if (name == "ssh-dss") v = std::make_unique<cryptoDSS>();
  if (name == "ecdsa-sha2-nistp256") v = std::make_unique<cryptECDH256>();
  CSSHBuffer blob;
  blob.Append(hostKey.span());
  if (v == nullptr || v->SetPublicBlob(blob) != 1) return nullptr;
  return v;
}

// The hash input every exchange starts with: V_C, V_S, I_C, I_S.
void PutHashStart(CSSHBuffer& hash) {
  // The server's hash and the client's both start from these strings. Their content is free, but a
  // difference between the two sides would change the exchange hash.
  hash.PutCString("SSH-2.0-TestClient");
  hash.PutCString("SSH-2.0-KestFTP-0.3.4");
  // The space after \x14 ends the escape. Without it the c of "client" would be read as another
  // hexadecimal digit.
  hash.PutCString("\x14 client kexinit");
  hash.PutCString("\x14 server kexinit");
}

// The client's side of one exchange.
class TestClient {
public:
  // Keeps a reference, so the method must outlive the client. Group, curve and requested sizes are
  // read from it, while the client computes its own secret. WriteInit has to run before ReadReply,
  // which needs the private value and the public bytes stored there.
  explicit TestClient(cryptoDH& method) : m_method(method) {}

  // The client's exchange message after its number.
  void WriteInit(CSSHBuffer& msg) {
    if (m_method.IsCurve25519()) {
      // Random bytes will do as a private key, because X25519 fixes the required bits of the
      // scalar itself.
      m_x25519 = RandomBytes(kX25519Len);
      uint8_t pub[kX25519Len];
      X25519ScalarMult(pub, m_x25519.data(), kBasePoint);
      m_value.assign(pub, pub + kX25519Len);
      msg.PutString(m_value.data(), kX25519Len);
      return;
    }
    // The cast tells the NIST curve methods from the finite-field ones; what falls through both
    // branches is plain Diffie-Hellman or group exchange.
    if (auto* ecdh = dynamic_cast<cryptoDHecdh*>(&m_method)) {
      m_ec.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", OBJ_nid2sn(ecdh->CurveNid())));
      uint8_t encoded[kMaxEcPoint];
      size_t len = 0;
      // A failed ASSERT leaves this method but not the test, so the caller goes on with a message
      // that lacks the client's value.
      ASSERT_EQ(EVP_PKEY_get_octet_string_param(m_ec.get(), OSSL_PKEY_PARAM_PUB_KEY, encoded, sizeof encoded, &len), 1);
      // Keeps the encoded point exactly as sent, since the same bytes go into the exchange hash
      // later.
      m_value.assign(encoded, encoded + len);
      msg.PutString(m_value.data(), static_cast<uint32_t>(len));
      return;
    }
    // A group exchange has no group until SetGroup is called, so a test must choose one before it
    // gets here.
    const CDhGroup& group = *m_method.Group();
    m_x.reset(BN_new());
    m_e.reset(BN_new());
    // A private exponent of exactly 256 bits, from which the next line computes e = g^x mod p.
    ASSERT_EQ(BN_rand(m_x.get(), 256, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY), 1);
    ASSERT_EQ(BN_mod_exp(m_e.get(), group.g.get(), m_x.get(), group.p.get(), m_ctx.get()), 1);
    msg.PutBignum(m_e.get());
  }

  // Reads the reply's fields, computes K and rebuilds the exchange hash input.
  void ReadReply(CSSHBuffer& reply, CSSHBuffer& hash) {
    // The reply is read in wire order: host key, server value, signature. The hash takes the host
    // key, the client's value, the server's value and last K, so the client's own value is put in
    // between the reads.
    hostKey = reply.GetString();
    hash.PutString(hostKey.span());
    m_k.reset(BN_new());
    if (m_method.IsCurve25519()) {
      uint32_t len = 0;
      const SecureBytes server = reply.GetString(&len);
      // Must pass before the multiplication, which reads a fixed 32 bytes from the server's value.
      ASSERT_EQ(len, kX25519Len);
      uint8_t shared[kX25519Len];
      X25519ScalarMult(shared, m_x25519.data(), server.data());
      // The 32 output bytes are taken as a big-endian number and later hashed as an mpint,
      // although X25519 itself works in little-endian. Reversing them would give another K and
      // another hash.
      BN_bin2bn(shared, kX25519Len, m_k.get());
      hash.PutString(m_value.data(), kX25519Len);
      hash.PutString(server.span());
    } else if (auto* ecdh = dynamic_cast<cryptoDHecdh*>(&m_method)) {
      const SecureBytes server = reply.GetString();
      // Turns the server's encoded point into a public key that libcrypto can use as the peer of
      // the derivation.
      const ParamBldPtr builder(OSSL_PARAM_BLD_new());
      OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, OBJ_nid2sn(ecdh->CurveNid()), 0);
      OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, server.data(), server.size());
      const PkeyPtr peer = PkeyFromParams("EC", EVP_PKEY_PUBLIC_KEY, builder.get());
      ASSERT_TRUE(peer);
      const PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, m_ec.get(), nullptr));
      size_t len = 0;
      ASSERT_EQ(EVP_PKEY_derive_init(ctx.get()), 1);
      ASSERT_EQ(EVP_PKEY_derive_set_peer(ctx.get(), peer.get()), 1);
      // The first call, with no output buffer, asks for the size; the second one writes the
      // secret.
      ASSERT_EQ(EVP_PKEY_derive(ctx.get(), nullptr, &len), 1);
      Bytes shared(len);
      ASSERT_EQ(EVP_PKEY_derive(ctx.get(), shared.data(), &len), 1);
      BN_bin2bn(shared.data(), static_cast<int>(len), m_k.get());
      hash.PutString(m_value.data(), static_cast<uint32_t>(m_value.size()));
      hash.PutString(server.span());
    } else {
      const CDhGroup& group = *m_method.Group();
      BignumPtr f(BN_new());
      ASSERT_GT(reply.GetBignum(f.get()), 0);
      // K = f^x mod p, which equals the server's e^y mod p.
      ASSERT_EQ(BN_mod_exp(m_k.get(), f.get(), m_x.get(), group.p.get(), m_ctx.get()), 1);
      // Group exchange also hashes the request and the group, in the order min, n, max, p, g. The
      // old request form carries n alone, so min and max are left out there; including them would
      // break the match.
      if (m_method.IsGroupExchange()) {
        if (!m_method.oldRequest) hash.PutInt(m_method.minimum);
        hash.PutInt(m_method.requested);
        if (!m_method.oldRequest) hash.PutInt(m_method.maximum);
        hash.PutBignum(group.p.get());
        hash.PutBignum(group.g.get());
      }
      hash.PutBignum(m_e.get());
      hash.PutBignum(f.get());
    }
    signature = reply.GetString();
    // Together with the next check this shows that the reply held enough bytes for the fields read
    // and nothing after them.
    ASSERT_FALSE(reply.Truncated());
    EXPECT_EQ(reply.GetLength(), 0u);
    hash.PutBignum(m_k.get());
  }

  // Null until ReadReply has run. The pointer belongs to the client and ends with it.
  const BIGNUM* Secret() const { return m_k.get(); }

  // Filled by ReadReply for the test to verify the signature with.
  SecureBytes hostKey;
  SecureBytes signature;

private:
  cryptoDH& m_method;
  BnCtxPtr m_ctx{BN_CTX_new()};
  // Private exponent and public value of the finite-field methods; the other two kinds leave them
  // empty.
  BignumPtr m_x;
  BignumPtr m_e;
  BignumPtr m_k;
  Bytes m_x25519;
  // The client's public value as sent, for Curve25519 and the NIST curves. The finite-field
  // methods use m_e instead.
  Bytes m_value;
  PkeyPtr m_ec;
};

// The last two fields matter for group exchange alone; the other methods do not look at them in
// the test.
struct MethodCase {
  const char* kex;
  const char* hostKey;
  bool oldRequest = false;
  uint32_t requested = 2048;
};

// Pairs the methods with host-key algorithms so that the five signature names the verifier helper
// knows each occur at least once. Group exchange appears with both request forms and with a size
// other than the default.
constexpr MethodCase kMethodCases[] = {
    {"diffie-hellman-group1-sha1", "ssh-rsa"},
    {"diffie-hellman-group14-sha1", "ssh-dss"},
    {"diffie-hellman-group14-sha256", "rsa-sha2-256"},
    {"diffie-hellman-group16-sha512", "rsa-sha2-512"},
    {"diffie-hellman-group18-sha512", "ecdsa-sha2-nistp256"},
    {"diffie-hellman-group-exchange-sha1", "ssh-rsa"},
    {"diffie-hellman-group-exchange-sha256", "rsa-sha2-256", false, 4096},
    {"diffie-hellman-group-exchange-sha256", "ecdsa-sha2-nistp256", true, 2048},
    {"ecdh-sha2-nistp256", "ecdsa-sha2-nistp256"},
    {"ecdh-sha2-nistp384", "rsa-sha2-512"},
    {"ecdh-sha2-nistp521", "ssh-dss"},
    {"curve25519-sha256", "rsa-sha2-512"},
    {"curve25519-sha256@libssh.org", "rsa-sha2-256"},
};

class KexMethodsTest : public ::testing::Test {
protected:
  // The host keys are made once for the suite and shared read-only by its tests, as generating
  // them is slow.
  static void SetUpTestSuite() { s_keys = MakeHostKeys(); }
  static void TearDownTestSuite() { s_keys.reset(); }
  static const CSSHKeyPair& HostKeys() { return *s_keys; }

  // One exchange of the server against the test client; the server's result.
  static KexResult RunExchange(cryptoDH& method, const std::string& hostKeyName, uint32_t need,
                               SecureBytes& sessionId, TestClient& client, KexReplyOutput& out,
                               CSSHBuffer& clientHash);

  // The server's result for a client message of the given bytes, on a fresh exchange object.
  static KexResult ResultFor(const char* kex, const char* hostKey, const Bytes& message) {
    // The exchange object is new on each call, so a refused message cannot affect the next case. A
    // group-exchange method has no group here, which one test below relies on.
    auto method = CreateKexMethod(kex);
    const std::unique_ptr<cryptoKEX> signer = MakeHostKeySigner(hostKey, HostKeys());
    CSSHBuffer hash;
    CSSHBuffer msg;
    msg.Append(message);
    SecureBytes sessionId;
    KexReplyOutput out;
    const KexResult result = ComputeKexReply({*method, *signer, hash, msg, 32}, sessionId, out);
    // An exchange that fails must not set the session identifier.
    EXPECT_TRUE(result == KexResult::kOk || sessionId.empty());
    return result;
  }

  static std::unique_ptr<CSSHKeyPair> s_keys;
};

// The bytes of an SSH string / mpint.
Bytes StringOf(const Bytes& value) {
  CSSHBuffer b;
  b.PutString(value);
  return Bytes(b.Unread().begin(), b.Unread().end());
}

Bytes MpintOf(const BIGNUM* value) {
  // Writes the number as an mpint, which adds a leading zero byte when the top bit of a positive
  // number is set.
  CSSHBuffer b;
  b.PutBignum(value);
  return Bytes(b.Unread().begin(), b.Unread().end());
}

std::unique_ptr<CSSHKeyPair> KexMethodsTest::s_keys;

KexResult KexMethodsTest::RunExchange(cryptoDH& method, const std::string& hostKeyName, uint32_t need,
                                      SecureBytes& sessionId, TestClient& client, KexReplyOutput& out,
                                      CSSHBuffer& clientHash) {
  const std::unique_ptr<cryptoKEX> signer = MakeHostKeySigner(hostKeyName, HostKeys());
  EXPECT_NE(signer, nullptr);
  CSSHBuffer hash;
  PutHashStart(hash);
  CSSHBuffer msg;
  // Runs ahead of the server's computation because the message it writes is the server's input.
  client.WriteInit(msg);
  std::mutex lock;
  const KexResult result = ComputeKexReply({method, *signer, hash, msg, need, &lock}, sessionId, out);
  // After a failure the reply is not read, and the client's hash stays as it was.
  if (result != KexResult::kOk) return result;
  PutHashStart(clientHash);
  // Uses up the reply: when the client has finished, the buffer is empty and cannot be read a
  // second time.
  client.ReadReply(out.reply, clientHash);
  return result;
}

Bytes DigestOf(const EVP_MD* md, CSSHBuffer& data) {
  // Sized from the hash of the method, for example 20 bytes for SHA-1 and 64 for SHA-512.
  Bytes h(static_cast<size_t>(EVP_MD_get_size(md)));
  EXPECT_TRUE(Digest(md, data.Unread(), h.data()));
  return h;
}

TEST_F(KexMethodsTest, EveryMethodAgreesWithAClientBuiltFromTheRfcs) {
  for (const MethodCase& c : kMethodCases) {
    SCOPED_TRACE(std::string(c.kex) + " " + c.hostKey + (c.oldRequest ? " old request" : ""));
    std::unique_ptr<cryptoDH> method = CreateKexMethod(c.kex);
    ASSERT_NE(method, nullptr);
    EXPECT_STREQ(method->GetName(), c.kex);
    if (method->IsGroupExchange()) {
      // The group depends on the size the client requests, so it is missing until the request
      // fields are set and a group has been chosen from them.
      EXPECT_EQ(method->Group(), nullptr);
      method->oldRequest = c.oldRequest;
      method->requested = c.requested;
      method->SetGroup(ChooseGexGroup(*method));
    }
    TestClient client(*method);
    SecureBytes sessionId;
    KexReplyOutput out;
    CSSHBuffer clientHash;
    ASSERT_EQ(RunExchange(*method, c.hostKey, 32, sessionId, client, out, clientHash), KexResult::kOk);

    const Bytes h = DigestOf(method->Digest(), clientHash);
    // The two hashes are built separately, so equality shows that both sides agree on each hashed
    // field, its order and K.
    ASSERT_EQ(Bytes(out.exchangeHash.span().begin(), out.exchangeHash.span().end()), h);
    // The identifier was empty before this first exchange, so it takes the value of the exchange
    // hash.
    EXPECT_EQ(Bytes(sessionId.span().begin(), sessionId.span().end()), h);
    const std::unique_ptr<cryptoKEX> verifier = Verifier(c.hostKey, client.hostKey);
    ASSERT_NE(verifier, nullptr);
    // The signature is made over the finished exchange hash, which the signature algorithm then
    // hashes again with its own function.
    EXPECT_EQ(verifier->Verify(client.signature.span(), h), 1);
    for (const char letter : std::string("ABCDEF")) {
      // The hash is passed twice, as exchange hash and as session identifier, because in a first
      // exchange they are the same.
      const SecureBytes expected = DeriveKey(method->Digest(), letter, 32, h, client.Secret(), h);
      EXPECT_EQ(Bytes(out.keys.Of(letter).span().begin(), out.keys.Of(letter).span().end()),
                Bytes(expected.span().begin(), expected.span().end()))
          << letter;
    }
  }
}

TEST_F(KexMethodsTest, ReKeyKeepsTheFirstExchangeHashAsSessionIdentifier) {
  SecureBytes sessionId;
  auto first = CreateKexMethod("curve25519-sha256@libssh.org");
  TestClient firstClient(*first);
  KexReplyOutput firstOut;
  CSSHBuffer firstHash;
  ASSERT_EQ(RunExchange(*first, "rsa-sha2-256", 64, sessionId, firstClient, firstOut, firstHash), KexResult::kOk);
  const Bytes h1(firstOut.exchangeHash.span().begin(), firstOut.exchangeHash.span().end());

  // The second method uses SHA-1 and the first SHA-256, so the kept identifier has 32 bytes while
  // the new exchange hash has 20. The lengths alone would show if it had been replaced.
  auto second = CreateKexMethod("diffie-hellman-group14-sha1");
  TestClient secondClient(*second);
  KexReplyOutput secondOut;
  CSSHBuffer secondHash;
  ASSERT_EQ(RunExchange(*second, "ssh-rsa", 20, sessionId, secondClient, secondOut, secondHash), KexResult::kOk);
  EXPECT_EQ(Bytes(sessionId.span().begin(), sessionId.span().end()), h1);
  // A re-key mixes the new hash and the new K with the old identifier. Using the second hash in
  // both places would give a different key.
  const SecureBytes expected =
      DeriveKey(EVP_sha1(), 'C', 20, secondOut.exchangeHash.span(), secondClient.Secret(), h1);
  EXPECT_EQ(Bytes(secondOut.keys.Of('C').span().begin(), secondOut.keys.Of('C').span().end()),
            Bytes(expected.span().begin(), expected.span().end()));
}

TEST_F(KexMethodsTest, GroupExchangeRequestSizes) {
  struct Case {
    uint32_t min, n, max;
    bool accepted;
    int primeBits;
  };
  // The rows sit on the switching points between primes. 3072 is midway between 2048 and 4096 and
  // gets 4096; 6143 gets 4096 and 6144, midway to 8192, gets 8192. The refused rows have n above
  // max (9000 over 8192) or below min (1023 under 2048).
  const Case cases[] = {
      {1024, 2048, 8192, true, 2048}, {1024, 3072, 8192, true, 4096},  {1024, 7000, 8192, true, 8192},
      {512, 768, 1024, true, 2048},   {1024, 9000, 8192, false, 0},    {1024, 9000, 16384, true, 8192},
      {2048, 6143, 8192, true, 4096}, {2048, 6144, 8192, true, 8192},  {2048, 1023, 8192, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.min) + " " + std::to_string(c.n) + " " + std::to_string(c.max));
    EXPECT_EQ(GexRequestInRange(c.min, c.n, c.max), c.accepted);
    if (!c.accepted) continue;
    cryptoDHGroupExchangeSHA256 gex;
    // Sets n alone, so the case's own min and max do not reach the choice. That is why 768 with a
    // max of 1024 still expects the 2048-bit prime.
    gex.requested = c.n;
    const auto group = ChooseGexGroup(gex);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(BN_num_bits(group->p.get()), c.primeBits);
    EXPECT_TRUE(BN_is_word(group->g.get(), 2));
  }
}

TEST_F(KexMethodsTest, DiffieHellmanRefusesClientValuesOutsideOneToPMinusOne) {
  auto probe = CreateKexMethod("diffie-hellman-group14-sha256");
  // Points into the probe's group, so the probe has to stay alive while the values are built.
  const BIGNUM* p = probe->Group()->p.get();
  const auto value = [&](int delta) {
    BignumPtr v(BN_dup(p));
    // The word functions take unsigned amounts, so a negative delta is negated and subtracted.
    if (delta < 0) BN_sub_word(v.get(), static_cast<BN_ULONG>(-delta));
    if (delta > 0) BN_add_word(v.get(), static_cast<BN_ULONG>(delta));
    return v;
  };
  const auto small = [](BN_ULONG w) {
    BignumPtr v(BN_new());
    BN_set_word(v.get(), w);
    return v;
  };
  // Both ends of the range: 0 and 1 below it, then p - 1, p and p + 1 above it.
  BignumPtr refused[] = {small(0), small(1), value(-1), value(0), value(1)};
  for (BignumPtr& e : refused) {
    EXPECT_EQ(ResultFor("diffie-hellman-group14-sha256", "rsa-sha2-256", MpintOf(e.get())), KexResult::kPubInvalid);
  }
  // A negative mpint and a missing value.
  for (const Bytes& raw : {FromHex("00000001 80"), Bytes{}}) {
    // The first message is an mpint of length 1 whose byte 0x80 has the sign bit set, so it is
    // negative; the second has no bytes at all.
    EXPECT_EQ(ResultFor("diffie-hellman-group14-sha256", "rsa-sha2-256", raw), KexResult::kPubInvalid);
  }
  EXPECT_STREQ(KexResultText(KexResult::kPubInvalid), "kex pub valid check failed");
}

TEST_F(KexMethodsTest, PrivateExponentIsSizedByTheKeyMaterial) {
  struct Case {
    const char* kex;
    uint32_t need;
    int exponentBits;
  };
  // The exponent is twice the key material in bits: 32 bytes are 256 bits and give 512, 20 bytes
  // give 320. For 8 bytes, doubling would give just 128, and the expected size is a quarter of the
  // prime's length instead: 256 for 1024 bits, 512 for 2048 and 1024 for 4096.
  const Case cases[] = {{"diffie-hellman-group14-sha1", 32, 512},
                        {"diffie-hellman-group14-sha1", 20, 320},
                        {"diffie-hellman-group16-sha512", 64, 1024},
                        {"diffie-hellman-group1-sha1", 8, 256},
                        {"diffie-hellman-group14-sha1", 8, 512},
                        {"diffie-hellman-group16-sha512", 8, 1024}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kex) + " " + std::to_string(c.need));
    auto method = CreateKexMethod(c.kex);
    TestClient client(*method);
    SecureBytes sessionId;
    KexReplyOutput out;
    CSSHBuffer clientHash;
    ASSERT_EQ(RunExchange(*method, "ssh-rsa", c.need, sessionId, client, out, clientHash), KexResult::kOk);
    // The server's private exponent remains in the method's group after the exchange, which lets
    // the test measure it.
    EXPECT_EQ(BN_num_bits(method->Group()->priv.get()), c.exponentBits);
  }
}

TEST_F(KexMethodsTest, GroupExchangeWithoutAGroupFails) {
  // The client value 5 is a well-formed mpint, so the failure comes from the group that was not
  // set.
  EXPECT_EQ(ResultFor("diffie-hellman-group-exchange-sha1", "ssh-rsa", FromHex("00000001 05")),
            KexResult::kGenKeyFailed);
  EXPECT_STREQ(KexResultText(KexResult::kGenKeyFailed), "kex genkey failed");
}

TEST_F(KexMethodsTest, Curve25519RefusesShortLongAndLowOrderClientValues) {
  struct Case {
    Bytes value;
    KexResult result;
  };
  Bytes lowOrder(kX25519Len, 0);
  lowOrder[0] = 1;  // u = 1 has order 4: the clamped product is the identity
  // A wrong length is refused as a bad public value. The last two have the right length and fail
  // later, because the shared secret they lead to is all zeros.
  const Case cases[] = {{RandomBytes(31), KexResult::kCurvePubInvalid},
                        {RandomBytes(33), KexResult::kCurvePubInvalid},
                        {Bytes(kX25519Len, 0), KexResult::kCurveSecretFailed},
                        {lowOrder, KexResult::kCurveSecretFailed}};
  for (const Case& c : cases) {
    // The length prefix always matches the bytes that follow, so the value itself is at fault and
    // not the framing.
    EXPECT_EQ(ResultFor("curve25519-sha256@libssh.org", "rsa-sha2-256", StringOf(c.value)), c.result);
  }
  EXPECT_STREQ(KexResultText(KexResult::kCurvePubInvalid), "DH curve25519 pub check failed");
  EXPECT_STREQ(KexResultText(KexResult::kCurveSecretFailed), "curve25519 shared secret failed");
}

TEST_F(KexMethodsTest, EcdhRefusesPointsOffTheCurveCompressedOrAtInfinity) {
  const PkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "prime256v1"));
  uint8_t encoded[kMaxEcPoint];
  size_t len = 0;
  ASSERT_EQ(EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_PUB_KEY, encoded, sizeof encoded, &len), 1);
  Bytes offCurve(encoded, encoded + len);
  offCurve.back() ^= 1;
  Bytes compressed(encoded, encoded + 33);
  // The compressed form is 2 or 3, for an even or odd Y, followed by the 32 bytes of X. It names
  // the same valid point, so it is refused for its form alone.
  compressed[0] = static_cast<uint8_t>(2 + (encoded[len - 1] & 1));
  // A single zero byte is the encoding of the point at infinity; the last entry is an empty
  // string.
  const Bytes cases[] = {offCurve, compressed, Bytes{0}, Bytes{}};
  for (const Bytes& point : cases) {
    EXPECT_EQ(ResultFor("ecdh-sha2-nistp256", "ecdsa-sha2-nistp256", StringOf(point)), KexResult::kEcdhFailed);
  }
  EXPECT_STREQ(KexResultText(KexResult::kEcdhFailed), "kex evp_md invalid");
}

TEST_F(KexMethodsTest, HostKeySignerNeedsTheKeyOfItsKind) {
  const CSSHKeyPair& keys = HostKeys();
  for (const char* name : {"ssh-rsa", "rsa-sha2-256", "rsa-sha2-512", "ssh-dss", "ecdsa-sha2-nistp256"}) {
    const auto signer = MakeHostKeySigner(name, keys);
    ASSERT_NE(signer, nullptr) << name;
    EXPECT_STREQ(signer->GetName(), name);
  }
  // The shared set has an ECDSA key on P-256, so the names for the two larger curves find no
  // matching key and give null.
  for (const char* name : {"ecdsa-sha2-nistp384", "ecdsa-sha2-nistp521", "ssh-ed25519", ""}) {
    EXPECT_EQ(MakeHostKeySigner(name, keys), nullptr) << name;
  }
  // A known name is not enough: with an empty key set the result is null as well.
  CSSHKeyPair none;
  EXPECT_EQ(MakeHostKeySigner("ssh-rsa", none), nullptr);
  EXPECT_EQ(CreateKexMethod("diffie-hellman-group15-sha512"), nullptr);
}

TEST(DeriveKeyTest, Sha1ForSixtyFourBytesHashesFourTimes) {
  BignumPtr k(BN_new());
  // BN_hex2bn writes into the number it is given when the pointer is not null, so k remains the
  // owner.
  BIGNUM* raw = k.get();
  ASSERT_GT(BN_hex2bn(&raw, "0123456789abcdef"), 0);
  Bytes h(20), sid(20);
  for (int i = 0; i < 20; ++i) {
    h[i] = static_cast<uint8_t>(i);
    sid[i] = static_cast<uint8_t>(20 + i);
  }
  // SHA-1 yields 20 bytes a round, so 64 bytes take four rounds and produce 80. Each further round
  // hashes K, H and the output so far.
  const SecureBytes block = DeriveKey(EVP_sha1(), 'C', 64, h, k.get(), sid);
  ASSERT_EQ(block.size(), kDerivedBlockLength);
  const Bytes expected = FromHex(
      "feed95c790743571c86e4dbdd5e2e68230ced92d1d711ff3d4c86c0c4447501da3f497ebe927acb91b95fabb6d0d6a93"
      "3bc5f5add5c4142520e6bace71acea18df33944f980b375a87ffb60e1cbc468e");
  // The full 80 bytes are kept and not cut to the 64 asked for; the rest of the fixed-size block
  // must be zero.
  EXPECT_EQ(Bytes(block.data(), block.data() + 80), expected);
  EXPECT_EQ(Bytes(block.data() + 80, block.data() + kDerivedBlockLength), Bytes(kDerivedBlockLength - 80, 0));
}

}  // namespace
}  // namespace ssh
