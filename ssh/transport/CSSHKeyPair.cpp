/*
 * Generates RSA, DSA and ECDSA keys with OpenSSL and keeps one key of each type. Member maps a key
 * type to its slot, and GenerateKey fills that slot after GeneratedBits has settled the size.
 * RecordSize then stores the size that GetKeyBits reports. KeyObject wraps a held key in the
 * algorithm class for its type, using `m_curveNid` to pick the class for ECDSA, so that field must
 * be kept in step with `m_ec`.
 */
#include "ssh/transport/CSSHKeyPair.h"

#include <openssl/core_names.h>
#include <openssl/dsa.h>
#include <openssl/obj_mac.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>

#include "ssh/transport/CryptoInit.h"
#include "ssh/transport/SshResult.h"
#include "ssh/transport/cryptECDH.h"
#include "ssh/transport/cryptoDSS.h"
#include "ssh/transport/cryptoRSA.h"

namespace ssh {
namespace {

constexpr unsigned kRsaExponent = 35;
constexpr int kDsaQBits = 160;

// Returns 0 for other sizes, which GenerateKey reports as kKeyGenerateFailed.
int CurveForBits(int bits) {
  switch (bits) {
    case 256:
      return NID_X9_62_prime256v1;
    case 384:
      return NID_secp384r1;
    case 521:
      return NID_secp521r1;
    default:
      return 0;
  }
}

// `ctx` must already be set up for key generation; a null one gives an empty result. The returned
// holder owns the new key.
PkeyPtr Generate(EVP_PKEY_CTX* ctx) {
  EVP_PKEY* key = nullptr;
  if (ctx == nullptr || EVP_PKEY_generate(ctx, &key) != 1) return PkeyPtr();
  return PkeyPtr(key);
}

PkeyPtr GenerateRsa(int bits) {
  const PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  const BignumPtr e(BN_new());
  if (!ctx || !e || BN_set_word(e.get(), kRsaExponent) != 1 || EVP_PKEY_keygen_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), bits) != 1 ||
      EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), e.get()) != 1) {
    return PkeyPtr();
  }
  return Generate(ctx.get());
}

// DSA takes two stages: domain parameters are generated first, then a key pair is made from them
// in a second context.
PkeyPtr GenerateDsa(int bits) {
  const PkeyCtxPtr paramCtx(EVP_PKEY_CTX_new_from_name(nullptr, "DSA", nullptr));
  if (!paramCtx || EVP_PKEY_paramgen_init(paramCtx.get()) != 1 ||
      EVP_PKEY_CTX_set_dsa_paramgen_bits(paramCtx.get(), bits) != 1 ||
      EVP_PKEY_CTX_set_dsa_paramgen_q_bits(paramCtx.get(), kDsaQBits) != 1) {
    return PkeyPtr();
  }
  EVP_PKEY* params = nullptr;
  if (EVP_PKEY_paramgen(paramCtx.get(), &params) != 1) return PkeyPtr();
  // Frees the parameters on every return from here on.
  const PkeyPtr paramHolder(params);
  const PkeyCtxPtr keyCtx(EVP_PKEY_CTX_new_from_pkey(nullptr, params, nullptr));
  if (!keyCtx || EVP_PKEY_keygen_init(keyCtx.get()) != 1) return PkeyPtr();
  return Generate(keyCtx.get());
}

PkeyPtr GenerateEc(int nid) {
  const PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  // The curve is chosen by its OpenSSL short name, such as "prime256v1".
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_group_name(ctx.get(), OBJ_nid2sn(nid)) != 1) {
    return PkeyPtr();
  }
  return Generate(ctx.get());
}

}  // namespace

CSSHKeyPair::CSSHKeyPair() { static_cast<void>(EnsureCryptoProviders()); }

CSSHKeyPair::~CSSHKeyPair() = default;

// Returns null for an unknown type, so callers test the pointer before testing the key it points
// to.
PkeyPtr* CSSHKeyPair::Member(int type) {
  switch (type) {
    case kKeyRsa:
      return &m_rsa;
    case kKeyDsa:
      return &m_dsa;
    case kKeyEcdsa:
      return &m_ec;
    default:
      return nullptr;
  }
}

// The cast only reuses the lookup above, which modifies nothing, and the result is const again.
const PkeyPtr* CSSHKeyPair::Member(int type) const { return const_cast<CSSHKeyPair*>(this)->Member(type); }

void CSSHKeyPair::RecordSize(int type) {
  const PkeyPtr* key = Member(type);
  // An empty slot leaves the recorded size as it was.
  if (key == nullptr || !*key) return;
  const auto bits = static_cast<uint16_t>(EVP_PKEY_get_bits(key->get()));
  if (type == kKeyRsa) m_rsaBits = bits;
  if (type == kKeyDsa) m_dsaBits = bits;
  if (type == kKeyEcdsa) m_ecBits = bits;
}

int CSSHKeyPair::GeneratedBits(int type, int bits) {
  // Below 1024, nonzero ECDSA sizes pass through for CurveForBits to judge, and anything else
  // becomes 2048. An RSA request for 512 or 3072 therefore yields 2048, while ECDSA 384 stays 384.
  if (bits < 1024) return type == kKeyEcdsa && bits != 0 ? bits : 2048;
  return bits == 1024 || bits == 2048 || bits == 4096 ? bits : 2048;
}

int CSSHKeyPair::GenerateKey(int type, int bits) {
  PkeyPtr* member = Member(type);
  if (member == nullptr) return kInvalidKeyType;
  bits = GeneratedBits(type, bits);
  // The old key is released before the new one is made, so a failed generation leaves the slot
  // empty.
  member->reset();
  switch (type) {
    case kKeyRsa:
      *member = GenerateRsa(bits);
      break;
    case kKeyDsa:
      *member = GenerateDsa(bits);
      break;
    default: {
      const int nid = CurveForBits(bits);
      if (nid == 0) return kKeyGenerateFailed;
      *member = GenerateEc(nid);
      // Set only on success, since KeyObject relies on it to match the key in the slot.
      if (*member) m_curveNid = nid;
      break;
    }
  }
  if (!*member) return kKeyGenerateFailed;
  RecordSize(type);
  return kSshOk;
}

// Returns the size noted by RecordSize without looking at the key; an unknown type leaves `bits`
// unchanged.
int CSSHKeyPair::GetKeyBits(int type, int& bits) const {
  switch (type) {
    case kKeyRsa:
      bits = m_rsaBits;
      return kSshOk;
    case kKeyDsa:
      bits = m_dsaBits;
      return kSshOk;
    case kKeyEcdsa:
      bits = m_ecBits;
      return kSshOk;
    default:
      return kKeysNotLoaded;
  }
}

// Gives null for an unknown type, an empty slot or an unlisted curve. The wrapper gets a raw
// pointer, while the slot keeps its own hold on the key.
std::unique_ptr<cryptoKEX> CSSHKeyPair::KeyObject(int type) const {
  const PkeyPtr* key = Member(type);
  if (key == nullptr || !*key) return nullptr;
  if (type == kKeyRsa) return std::make_unique<cryptoRSA>(key->get());
  if (type == kKeyDsa) return std::make_unique<cryptoDSS>(key->get());
  switch (m_curveNid) {
    case NID_X9_62_prime256v1:
      return std::make_unique<cryptECDH256>(key->get());
    case NID_secp384r1:
      return std::make_unique<cryptECDH384>(key->get());
    case NID_secp521r1:
      return std::make_unique<cryptECDH521>(key->get());
    default:
      return nullptr;
  }
}

}  // namespace ssh
