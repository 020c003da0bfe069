/*
 * Wraps OpenSSL's EVP calls for reading key parameters, building keys, signing, verifying and
 * hashing. PkeySignRS and PkeyVerifyRS sit on top of the digest functions and only convert between
 * the DER form and the pair (r, s).
 */
#include "ssh/transport/PkeyOps.h"

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>
#include <openssl/objects.h>

namespace ssh {

BignumPtr PkeyBignum(const EVP_PKEY* key, const char* name) {
  BIGNUM* bn = nullptr;
  // With bn null, OpenSSL allocates the number and the caller owns it, so it goes straight into a
  // holder.
  if (key == nullptr || EVP_PKEY_get_bn_param(key, name, &bn) != 1) return BignumPtr();
  return BignumPtr(bn);
}

PkeyPtr PkeyFromParams(const char* keyType, int selection, OSSL_PARAM_BLD* builder) {
  const ParamPtr params(OSSL_PARAM_BLD_to_param(builder));
  const PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, keyType, nullptr));
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1) return PkeyPtr();
  EVP_PKEY* key = nullptr;
  if (EVP_PKEY_fromdata(ctx.get(), &key, selection, params.get()) != 1) return PkeyPtr();
  return PkeyPtr(key);
}

bool PkeyDigestSign(EVP_PKEY* key, const EVP_MD* md, std::span<const uint8_t> data,
                    std::vector<uint8_t>& signature) {
  const MdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx || key == nullptr || EVP_DigestSignInit(ctx.get(), nullptr, md, nullptr, key) != 1) return false;
  size_t len = 0;
  // A null buffer asks only for the largest possible length. The second call signs and sets the
  // real length, which can be shorter for DER, so the vector is trimmed afterwards.
  if (EVP_DigestSign(ctx.get(), nullptr, &len, data.data(), data.size()) != 1) return false;
  signature.assign(len, 0);
  if (EVP_DigestSign(ctx.get(), signature.data(), &len, data.data(), data.size()) != 1) return false;
  signature.resize(len);
  return true;
}

int PkeyDigestVerify(EVP_PKEY* key, const EVP_MD* md, std::span<const uint8_t> signature,
                     std::span<const uint8_t> data) {
  const MdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx || key == nullptr || EVP_DigestVerifyInit(ctx.get(), nullptr, md, nullptr, key) != 1) return -1;
  const int rc = EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), data.data(), data.size());
  // Folds OpenSSL's other error codes into -1, so that 0 means only that the signature did not
  // match.
  return rc == 1 ? 1 : (rc == 0 ? 0 : -1);
}

bool PkeySignRS(EVP_PKEY* key, const EVP_MD* md, std::span<const uint8_t> data, BignumPtr& r, BignumPtr& s) {
  std::vector<uint8_t> der;
  if (!PkeyDigestSign(key, md, data, der)) return false;
  // d2i_ECDSA_SIG advances the pointer it is given, so it works on a copy.
  const unsigned char* p = der.data();
  const EcdsaSigPtr sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size())));
  if (!sig) return false;
  // The get0 functions return numbers still owned by sig, which is freed on return; the caller
  // needs duplicates.
  r.reset(BN_dup(ECDSA_SIG_get0_r(sig.get())));
  s.reset(BN_dup(ECDSA_SIG_get0_s(sig.get())));
  return r && s;
}

int PkeyVerifyRS(EVP_PKEY* key, const EVP_MD* md, BignumPtr r, BignumPtr s, std::span<const uint8_t> data) {
  const EcdsaSigPtr sig(ECDSA_SIG_new());
  // ECDSA_SIG_set0 takes over r and s only when it succeeds. Releasing them before that would leak
  // on failure, and not releasing them after it would free them twice.
  if (!sig || !r || !s || ECDSA_SIG_set0(sig.get(), r.get(), s.get()) != 1) return -1;
  static_cast<void>(r.release());
  static_cast<void>(s.release());
  unsigned char* der = nullptr;
  const int derLen = i2d_ECDSA_SIG(sig.get(), &der);
  if (derLen <= 0) return -1;
  const int rc = PkeyDigestVerify(key, md, {der, static_cast<size_t>(derLen)}, data);
  // i2d_ECDSA_SIG allocated this block, and the verification reads it in place, so it is freed
  // only now.
  OPENSSL_free(der);
  return rc;
}

bool Digest(const EVP_MD* md, std::span<const uint8_t> data, uint8_t* out) {
  unsigned int len = 0;
  return EVP_Digest(data.data(), data.size(), out, &len, md, nullptr) == 1;
}

int PkeyCurveNid(const EVP_PKEY* key) {
  char name[80] = {};
  size_t len = 0;
  if (key == nullptr ||
      EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, name, sizeof name, &len) != 1) {
    return 0;
  }
  // The group name may be a short name such as prime256v1 or a NIST name such as P-256; the second
  // lookup covers the latter.
  int nid = OBJ_sn2nid(name);
  if (nid == NID_undef) nid = EC_curve_nist2nid(name);
  return nid == NID_undef ? 0 : nid;
}

}  // namespace ssh
