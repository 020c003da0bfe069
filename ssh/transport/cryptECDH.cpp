/*
 * Signs and verifies with ECDSA keys and moves their public half to and from the SSH key blob. The
 * base class does the work on a shared key handle and a curve group made once; the subclasses only
 * supply the curve, digest and names. A signature travels as two numbers packed into an inner
 * buffer, which is then wrapped with the algorithm name. An object built without a key needs a
 * successful SetPublicBlob before Verify can succeed.
 */
#include "ssh/transport/cryptECDH.h"

#include <openssl/core_names.h>
#include <openssl/obj_mac.h>
#include <openssl/objects.h>

#include "ssh/transport/EcValidatePublic.h"
#include "ssh/transport/PkeyOps.h"

namespace ssh {
namespace {

// The public point of an EC key as a point of `group`; null when it cannot be had.
EcPointPtr PublicPoint(const EVP_PKEY* key, const EC_GROUP* group) {
  uint8_t encoded[kMaxEcPoint];
  size_t len = 0;
  if (key == nullptr || group == nullptr ||
      EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, encoded, sizeof encoded, &len) != 1) {
    return EcPointPtr();
  }
  EcPointPtr point(EC_POINT_new(group));
  if (!point || EC_POINT_oct2point(group, point.get(), encoded, len, nullptr) != 1) return EcPointPtr();
  return point;
}

}  // namespace

cryptECDH::cryptECDH(EVP_PKEY* key, int nid, const EVP_MD* (*digest)(), const char* name, const char* curveId)
    : cryptoKEX(name),
      m_nid(nid),
      m_digest(digest),
      m_key(SharePkey(key)),
      m_group(EC_GROUP_new_by_curve_name(nid)),
      m_curveId(curveId) {}

// Unwraps the outer blob, which must carry this key's algorithm name, and then reads the two
// numbers from its content. A missing key or a malformed blob gives -1.
int cryptECDH::Verify(std::span<const uint8_t> signature, std::span<const uint8_t> data) {
  SecureBytes sig;
  if (!ReadSignatureBlob(signature, m_name, sig) || !m_key) return -1;
  CSSHBuffer inner;
  inner.Append(sig.span());
  BignumPtr r(BN_new());
  BignumPtr s(BN_new());
  if (!r || !s) return -1;
  static_cast<void>(inner.GetBignum(r.get()));
  static_cast<void>(inner.GetBignum(s.get()));
  // One check covers both reads above, whose own results are dropped.
  if (inner.Truncated()) return -1;
  return PkeyVerifyRS(m_key.get(), m_digest(), std::move(r), std::move(s), data);
}

int cryptECDH::Sign(std::vector<uint8_t>& blob, std::span<const uint8_t> data) {
  // Cleared first, so a failed signing leaves an empty blob and not an older signature.
  blob.clear();
  BignumPtr r;
  BignumPtr s;
  if (!PkeySignRS(m_key.get(), m_digest(), data, r, s)) return -1;
  CSSHBuffer inner;
  inner.PutBignum(r.get());
  inner.PutBignum(s.get());
  MakeSignatureBlob(blob, m_name, inner.Unread());
  return 0;
}

// Returns the object's own buffer, rebuilt on each call, so a reference kept from an earlier call
// sees the new content. It is empty when the key has no usable public point.
CSSHBuffer& cryptECDH::GetPublicBlob() {
  m_publicBlob.Clear();
  const EcPointPtr point = PublicPoint(m_key.get(), m_group.get());
  if (!point) return m_publicBlob;
  m_publicBlob.PutCString(m_name);
  m_publicBlob.PutCString(m_curveId);
  // A failure here would leave the two names without a point, so the partial blob is dropped.
  if (m_publicBlob.PutECPoint(m_group.get(), point.get()) != 0) m_publicBlob.Clear();
  return m_publicBlob;
}

int cryptECDH::SetPublicBlob(CSSHBuffer& blob) {
  // The old key goes first: after a return of 0 the object holds no key at all.
  m_key.reset();
  if (!m_group || blob.GetString().view() != m_name) return 0;
  static_cast<void>(blob.GetString());  // the curve identifier; the class decides the curve
  const EcPointPtr point(EC_POINT_new(m_group.get()));
  // Truncated() covers the two strings read before the point. The point must decode and pass
  // validation before a key is made from it.
  if (!point || blob.Truncated() || blob.GetECPoint(m_group.get(), point.get()) != 0 ||
      EcValidatePublic(m_group.get(), point.get()) != 0) {
    return 0;
  }
  uint8_t encoded[kMaxEcPoint];
  // The key is built from the validated point, not from the blob's bytes. An uncompressed P-521
  // point takes 1 + 2 * 66 = 133 bytes.
  const size_t len = EC_POINT_point2oct(m_group.get(), point.get(), POINT_CONVERSION_UNCOMPRESSED, encoded,
                                        sizeof encoded, nullptr);
  const ParamBldPtr builder(OSSL_PARAM_BLD_new());
  if (len == 0 || !builder ||
      OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, OBJ_nid2sn(m_nid), 0) != 1 ||
      OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, encoded, len) != 1) {
    return 0;
  }
  m_key = PkeyFromParams("EC", EVP_PKEY_PUBLIC_KEY, builder.get());
  return m_key ? 1 : 0;
}

cryptECDH256::cryptECDH256(EVP_PKEY* key)
    : cryptECDH(key, NID_X9_62_prime256v1, EVP_sha256, "ecdsa-sha2-nistp256", "nistp256") {}

cryptECDH384::cryptECDH384(EVP_PKEY* key)
    : cryptECDH(key, NID_secp384r1, EVP_sha384, "ecdsa-sha2-nistp384", "nistp384") {}

cryptECDH521::cryptECDH521(EVP_PKEY* key)
    : cryptECDH(key, NID_secp521r1, EVP_sha512, "ecdsa-sha2-nistp521", "nistp521") {}

}  // namespace ssh
