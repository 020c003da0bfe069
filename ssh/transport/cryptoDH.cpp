/*
 * Runs the server's side of a key exchange by finite-field Diffie-Hellman, ECDH on the NIST curves
 * or X25519. CreateKexMethod turns a method name into a new object, whose ServerExchange reads the
 * client's public value, makes a key pair, computes the secret and appends both public values to
 * the hash input and its own to the reply. The client's value enters the hash before the server's
 * in each variant, since both sides must hash the same bytes. Group-exchange objects start without
 * a group and need one, along with the requested sizes, before ServerExchange can succeed.
 */
#include "ssh/transport/cryptoDH.h"

#include <openssl/core_names.h>
#include <openssl/obj_mac.h>
#include <openssl/objects.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <utility>

#include "ssh/transport/DhPrimes.h"
#include "ssh/transport/EcValidatePublic.h"
#include "ssh/transport/SecureBytes.h"

namespace ssh {
namespace {

// The X25519 base point u = 9 (RFC 7748 section 4.1).
constexpr uint8_t kX25519BasePoint[kX25519Len] = {9};

// Methods without a fixed prime pass null and start with no group.
std::unique_ptr<CDhGroup> FixedGroup(const char* primeHex) {
  return primeHex == nullptr ? nullptr : DhNewGroup(kDhGenerator, primeHex);
}

// A row holds a factory and not an object, so each lookup gives an exchange with its own key
// state.
struct KexMethodRow {
  std::string_view name;
  std::unique_ptr<cryptoDH> (*make)();
};

template <typename T>
std::unique_ptr<cryptoDH> Make() {
  return std::make_unique<T>();
}

std::unique_ptr<cryptoDH> MakeCurve25519() {
  return std::make_unique<cryptoDHcurve25519>("curve25519-sha256");
}

// With the curve as a template argument, each instance is a plain function whose address fits the
// table.
template <int Nid>
std::unique_ptr<cryptoDH> MakeEcdh() {
  return std::make_unique<cryptoDHecdh>(Nid);
}

constexpr std::array<KexMethodRow, 12> kKexMethods = {{
    {"diffie-hellman-group1-sha1", Make<cryptoDHGroup1>},
    {"diffie-hellman-group14-sha1", Make<cryptoDHGroup14>},
    {"diffie-hellman-group14-sha256", Make<cryptoDHGroup14SHA256>},
    {"diffie-hellman-group16-sha512", Make<cryptoDHGroup16SHA512>},
    {"diffie-hellman-group18-sha512", Make<cryptoDHGroup18SHA512>},
    {"diffie-hellman-group-exchange-sha1", Make<cryptoDHGroupExchangeSHA1>},
    {"diffie-hellman-group-exchange-sha256", Make<cryptoDHGroupExchangeSHA256>},
    {"ecdh-sha2-nistp256", MakeEcdh<NID_X9_62_prime256v1>},
    {"ecdh-sha2-nistp384", MakeEcdh<NID_secp384r1>},
    {"ecdh-sha2-nistp521", MakeEcdh<NID_secp521r1>},
    {"curve25519-sha256", MakeCurve25519},
    {"curve25519-sha256@libssh.org", Make<cryptoDHcurve25519>},
}};

// The digest is kept as a function pointer because the library's EVP_sha256() and its siblings
// cannot be called in a constant expression.
struct EcdhCurve {
  int nid;
  const char* name;
  const EVP_MD* (*digest)();
};

constexpr std::array<EcdhCurve, 3> kEcdhCurves = {{
    {NID_X9_62_prime256v1, "ecdh-sha2-nistp256", EVP_sha256},
    {NID_secp384r1, "ecdh-sha2-nistp384", EVP_sha384},
    {NID_secp521r1, "ecdh-sha2-nistp521", EVP_sha512},
}};

// An unknown nid gets the first row, so the returned reference is valid for any input.
const EcdhCurve& CurveOf(int nid) {
  for (const EcdhCurve& c : kEcdhCurves) {
    if (c.nid == nid) return c;
  }
  return kEcdhCurves[0];
}

// The uncompressed encoding of a point; empty when it cannot be made.
SecureBytes EncodePoint(const EC_GROUP* group, const EC_POINT* point) {
  uint8_t encoded[kMaxEcPoint];
  // A failed encoding returns length 0, which becomes the empty result. A P-256 point takes 1 + 2
  // * 32 = 65 bytes.
  const size_t len =
      EC_POINT_point2oct(group, point, POINT_CONVERSION_UNCOMPRESSED, encoded, sizeof encoded, nullptr);
  return SecureBytes(encoded, len);
}

// A public EC key of the curve from an encoded point; null on failure.
PkeyPtr PeerKey(int nid, const SecureBytes& encoded) {
  const ParamBldPtr builder(OSSL_PARAM_BLD_new());
  if (!builder ||
      OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, OBJ_nid2sn(nid), 0) != 1 ||
      OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, encoded.data(), encoded.size()) != 1) {
    return PkeyPtr();
  }
  const ParamPtr params(OSSL_PARAM_BLD_to_param(builder.get()));
  const PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* key = nullptr;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
    return PkeyPtr();
  }
  return PkeyPtr(key);
}

// The raw ECDH secret of `own` and `peer`, exactly `expected` bytes; empty on failure.
SecureBytes EcdhDerive(EVP_PKEY* own, EVP_PKEY* peer, size_t expected) {
  const PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, own, nullptr));
  size_t len = 0;
  // With a null buffer the derive call only reports the size, which must already match before a
  // buffer is allocated. The length is compared again after the real derivation.
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer) != 1 ||
      EVP_PKEY_derive(ctx.get(), nullptr, &len) != 1 || len != expected) {
    return SecureBytes();
  }
  SecureBytes secret(len);
  if (EVP_PKEY_derive(ctx.get(), secret.data(), &len) != 1 || len != expected) return SecureBytes();
  return secret;
}

}  // namespace

// There is no default label, so an enumerator without a case ends in the same empty text as kOk.
const char* KexResultText(KexResult result) {
  switch (result) {
    case KexResult::kOk:
      return "";
    case KexResult::kNoHostKey:
      return "kx(null)";
    case KexResult::kGenKeyFailed:
      return "kex genkey failed";
    case KexResult::kPubInvalid:
      return "kex pub valid check failed";
    case KexResult::kCurvePubInvalid:
      return "DH curve25519 pub check failed";
    case KexResult::kCurveSecretFailed:
      return "curve25519 shared secret failed";
    case KexResult::kEcdhFailed:
      return "kex evp_md invalid";
    case KexResult::kSignFailed:
      return "kex sign failed";
    case KexResult::kHashFailed:
      return "kex hash failed";
  }
  return "";
}

cryptoDH::cryptoDH(const char* name, const EVP_MD* digest, const char* primeHex, bool groupExchange,
                   bool curve25519)
    : m_name(name),
      m_digest(digest),
      m_groupExchange(groupExchange),
      m_curve25519(curve25519),
      m_group(FixedGroup(primeHex)) {}

cryptoDH::~cryptoDH() = default;

// Finite-field variant. It appends to hash and reply only after the secret has been computed, so a
// failed exchange leaves neither half filled.
KexResult cryptoDH::ServerExchange(CSSHBuffer& client, uint32_t keyMaterialLength, CSSHBuffer& hash,
                                   CSSHBuffer& reply, BignumPtr& secret) {
  CDhGroup* group = m_group.get();
  // A group-exchange object reaches this return when no group has been set.
  if (group == nullptr || !group->p || !group->g) return KexResult::kGenKeyFailed;
  // The private key's size follows the key material needed: 32 bytes ask for 256 bits, whatever
  // the prime's size.
  if (!DhGenKey(*group, DhKeyBits(keyMaterialLength, BN_num_bits(group->p.get()))) || !group->priv || !group->pub) {
    return KexResult::kGenKeyFailed;
  }
  const BignumPtr e(BN_new());
  if (!e) return KexResult::kGenKeyFailed;
  static_cast<void>(client.GetBignum(e.get()));
  // The client's number must pass this check before the private key is applied to it; a value such
  // as 1 would make the secret predictable.
  if (client.Truncated() || DhPubIsValid(*group, e.get()) != 1) return KexResult::kPubInvalid;

  // The context and the secret come from the library's secure heap functions because both hold
  // values derived from the private key.
  const BnCtxPtr ctx(BN_CTX_secure_new());
  secret.reset(BN_secure_new());
  // The constant-time exponentiation keeps the private exponent out of the timing. On failure the
  // secret is reset, so the caller never holds an uncomputed number.
  if (!ctx || !secret ||
      BN_mod_exp_mont_consttime(secret.get(), e.get(), group->priv.get(), group->p.get(), ctx.get(), nullptr) != 1) {
    secret.reset();
    return KexResult::kGenKeyFailed;
  }
  // The client hashes the sizes it asked for, so they go in as received: minimum, requested,
  // maximum, or just the requested size after an old-style request. The group follows, ahead of
  // the public values.
  if (m_groupExchange) {
    if (!oldRequest) hash.PutInt(minimum);
    hash.PutInt(requested);
    if (!oldRequest) hash.PutInt(maximum);
    hash.PutBignum(group->p.get());
    hash.PutBignum(group->g.get());
  }
  hash.PutBignum(e.get());
  hash.PutBignum(group->pub.get());
  reply.PutBignum(group->pub.get());
  return KexResult::kOk;
}

// The SSH name "group1" stands for the 1024-bit Oakley Group 2, so the two numbers do agree.
cryptoDHGroup1::cryptoDHGroup1() : cryptoDH("diffie-hellman-group1-sha1", EVP_sha1(), kOakleyGroup2Prime) {}
cryptoDHGroup14::cryptoDHGroup14() : cryptoDH("diffie-hellman-group14-sha1", EVP_sha1(), kModpGroup14Prime) {}
cryptoDHGroup14SHA256::cryptoDHGroup14SHA256()
    : cryptoDH("diffie-hellman-group14-sha256", EVP_sha256(), kModpGroup14Prime) {}
cryptoDHGroup16SHA512::cryptoDHGroup16SHA512()
    : cryptoDH("diffie-hellman-group16-sha512", EVP_sha512(), kModpGroup16Prime) {}
cryptoDHGroup18SHA512::cryptoDHGroup18SHA512()
    : cryptoDH("diffie-hellman-group18-sha512", EVP_sha512(), kModpGroup18Prime) {}
// A null prime with the group-exchange flag set: the group depends on the client's request and
// cannot exist yet.
cryptoDHGroupExchangeSHA1::cryptoDHGroupExchangeSHA1()
    : cryptoDH("diffie-hellman-group-exchange-sha1", EVP_sha1(), nullptr, true) {}
cryptoDHGroupExchangeSHA256::cryptoDHGroupExchangeSHA256()
    : cryptoDH("diffie-hellman-group-exchange-sha256", EVP_sha256(), nullptr, true) {}

cryptoDHcurve25519::cryptoDHcurve25519(const char* name)
    : cryptoDH(name, EVP_sha256(), nullptr, false, true) {}

// The private value lives in the object, so it is wiped when the exchange ends.
cryptoDHcurve25519::~cryptoDHcurve25519() { SecureWipe(privateValue, sizeof privateValue); }

// Ignores the key material length, as the curve fixes the key size. Each call makes a new key pair
// over the old one.
KexResult cryptoDHcurve25519::ServerExchange(CSSHBuffer& client, uint32_t, CSSHBuffer& hash, CSSHBuffer& reply,
                                             BignumPtr& secret) {
  if (!Curve25519GenerateKey(*this)) return KexResult::kGenKeyFailed;
  uint32_t len = 0;
  const SecureBytes clientValue = client.GetString(&len);
  // The length test must precede the shared-secret call, which reads exactly 32 bytes from the
  // client's value.
  if (client.Truncated() || len != kX25519Len) return KexResult::kCurvePubInvalid;
  secret = Curve25519SharedSecret(privateValue, clientValue.data());
  // A null secret means that the shared value came out as all zeros or could not be stored.
  if (!secret) return KexResult::kCurveSecretFailed;
  hash.PutString(clientValue.data(), kX25519Len);
  hash.PutString(publicValue, kX25519Len);
  reply.PutString(publicValue, kX25519Len);
  return KexResult::kOk;
}

cryptoDHecdh::cryptoDHecdh(int nid) : cryptoDH(CurveOf(nid).name, CurveOf(nid).digest(), nullptr), m_nid(nid) {}

// Uses the library's EC keys instead of a CDhGroup. Every failure, from a bad client point to a
// failed derivation, is reported as kEcdhFailed.
KexResult cryptoDHecdh::ServerExchange(CSSHBuffer& client, uint32_t, CSSHBuffer& hash, CSSHBuffer& reply,
                                       BignumPtr& secret) {
  const EcGroupPtr group(EC_GROUP_new_by_curve_name(m_nid));
  if (!group) return KexResult::kEcdhFailed;
  const PkeyPtr own(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", OBJ_nid2sn(m_nid)));
  const EcPointPtr clientPoint(EC_POINT_new(group.get()));
  // The client's point is decoded on this curve and validated before the private key meets it.
  if (!own || !clientPoint || client.GetECPoint(group.get(), clientPoint.get()) != 0 ||
      EcValidatePublic(group.get(), clientPoint.get()) != 0) {
    return KexResult::kEcdhFailed;
  }
  uint8_t ownEncoded[kMaxEcPoint];
  size_t ownLen = 0;
  if (EVP_PKEY_get_octet_string_param(own.get(), OSSL_PKEY_PARAM_PUB_KEY, ownEncoded, sizeof ownEncoded, &ownLen) !=
      1) {
    return KexResult::kEcdhFailed;
  }
  // The validated point is encoded again, and this encoding serves both the peer key and the hash.
  const SecureBytes clientEncoded = EncodePoint(group.get(), clientPoint.get());
  const PkeyPtr peer = clientEncoded.empty() ? PkeyPtr() : PeerKey(m_nid, clientEncoded);
  if (!peer) return KexResult::kEcdhFailed;
  // Rounds the field size up to whole bytes: 521 bits give (521 + 7) / 8 = 66, and 256 bits give
  // 32.
  const size_t fieldBytes = (static_cast<size_t>(EC_GROUP_get_degree(group.get())) + 7) / 8;
  const SecureBytes raw = EcdhDerive(own.get(), peer.get(), fieldBytes);
  if (raw.empty()) return KexResult::kEcdhFailed;
  // The secret is handed on as a number, so leading zero bytes in the raw value lose their
  // significance.
  secret.reset(BN_bin2bn(raw.data(), static_cast<int>(raw.size()), BN_secure_new()));
  if (!secret) return KexResult::kEcdhFailed;
  hash.PutString(clientEncoded.span());
  hash.PutString(ownEncoded, static_cast<uint32_t>(ownLen));
  reply.PutString(ownEncoded, static_cast<uint32_t>(ownLen));
  return KexResult::kOk;
}

// The match is exact and case-sensitive; an unknown name gives nullptr, which the caller must
// check.
std::unique_ptr<cryptoDH> CreateKexMethod(std::string_view name) {
  for (const KexMethodRow& row : kKexMethods) {
    if (row.name == name) return row.make();
  }
  return nullptr;
}

bool GexRequestInRange(uint32_t minimum, uint32_t requested, uint32_t maximum) {
  return std::min<uint32_t>(minimum, 1024) <= requested && requested <= std::max<uint32_t>(maximum, 8192);
}

std::unique_ptr<CDhGroup> ChooseGexGroup(const cryptoDH& exchange) {
  const uint32_t n = exchange.requested;
  // Picks the nearest of the 2048, 4096 and 8192-bit primes, switching at the midpoints 3072 and
  // 6144. A request for 3071 gets group 14 and one for 3072 gets group 16. The minimum and maximum
  // play no part here.
  const char* prime = n < 3072 ? kModpGroup14Prime : n < 6144 ? kModpGroup16Prime : kModpGroup18Prime;
  return DhNewGroup(kDhGenerator, prime);
}

bool Curve25519GenerateKey(cryptoDHcurve25519& exchange) {
  // The stored private value stays unclamped; X25519ScalarMult clamps its own copy on each use, so
  // both multiplications see the same scalar.
  if (RAND_priv_bytes(exchange.privateValue, kX25519Len) != 1) return false;
  X25519ScalarMult(exchange.publicValue, exchange.privateValue, kX25519BasePoint);
  return true;
}

BignumPtr Curve25519SharedSecret(const uint8_t privateValue[kX25519Len], const uint8_t clientValue[kX25519Len]) {
  uint8_t shared[kX25519Len];
  X25519ScalarMult(shared, privateValue, clientValue);
  // A client point of small order gives an all-zero result whatever the private value is. All
  // bytes are combined without an early exit, and such a result returns null.
  uint8_t any = 0;
  for (const uint8_t b : shared) any |= b;
  BignumPtr secret;
  if (any != 0) secret.reset(BN_bin2bn(shared, kX25519Len, BN_secure_new()));
  // Runs on both paths, so the stack copy is cleared even when the secret is refused.
  SecureWipe(shared, sizeof shared);
  return secret;
}

int DhKeyBits(uint32_t keyMaterialLength, int primeBits) {
  // Lengths from 16 to 64 bytes translate directly to bits: 20 gives 160 and 64 gives 512. Any
  // other length falls back to the prime's size, where 1024 bits give 128, 2048 give 256 and 4096
  // give 512.
  if (keyMaterialLength >= 16 && keyMaterialLength <= 64) return static_cast<int>(8 * keyMaterialLength);
  if (primeBits <= 1024) return 128;
  return primeBits < 4096 ? 256 : 512;
}

}  // namespace ssh
