/*
 * Signs and checks ssh-dss signatures and converts DSA public keys to and from their SSH blob,
 * leaving the arithmetic to libcrypto. The key sits in m_key, put there by the constructor or by
 * SetPublicBlob, and the other methods read it from there. A signature travels as r and s side by
 * side in a fixed 40-byte block inside the common signature blob.
 */
#include "ssh/transport/cryptoDSS.h"

#include <array>
#include <cstring>

#include <openssl/core_names.h>

#include "ssh/transport/PkeyOps.h"

namespace ssh {
namespace {

constexpr const char* kName = "ssh-dss";
constexpr int kHalf = 20;  // r and s are 160-bit values
// The order is that of the blob's fields: p, q, g, y. GetPublicBlob and SetPublicBlob both walk
// this array, so reordering it changes the wire format.
constexpr std::array<const char*, 4> kPublicParams = {OSSL_PKEY_PARAM_FFC_P, OSSL_PKEY_PARAM_FFC_Q,
                                                      OSSL_PKEY_PARAM_FFC_G, OSSL_PKEY_PARAM_PUB_KEY};

}  // namespace

cryptoDSS::cryptoDSS(EVP_PKEY* key) : cryptoKEX(kName), m_key(SharePkey(key)) {}

int cryptoDSS::Verify(std::span<const uint8_t> signature, std::span<const uint8_t> data) {
  SecureBytes sig;
  if (!ReadSignatureBlob(signature, kName, sig) || sig.size() != 2 * kHalf || !m_key) return -1;
  return PkeyVerifyRS(m_key.get(), EVP_sha1(), BignumPtr(BN_bin2bn(sig.data(), kHalf, nullptr)),
                      BignumPtr(BN_bin2bn(sig.data() + kHalf, kHalf, nullptr)), data);
}

int cryptoDSS::Sign(std::vector<uint8_t>& blob, std::span<const uint8_t> data) {
  blob.clear();
  BignumPtr r;
  BignumPtr s;
  if (!PkeySignRS(m_key.get(), EVP_sha1(), data, r, s)) return -1;
  uint8_t block[2 * kHalf] = {};
  // Each half has a fixed width, so a short value is padded in front: an r of 19 bytes becomes 00
  // and then its 19 bytes.
  if (BN_num_bytes(r.get()) > kHalf || BN_num_bytes(s.get()) > kHalf || BN_bn2binpad(r.get(), block, kHalf) != kHalf ||
      BN_bn2binpad(s.get(), block + kHalf, kHalf) != kHalf) {
    return -1;
  }
  MakeSignatureBlob(blob, kName, block);
  return 0;
}

CSSHBuffer& cryptoDSS::GetPublicBlob() {
  m_publicBlob.Clear();
  // All four values are fetched before anything is written, so a failure returns an empty buffer
  // and not half a blob.
  std::array<BignumPtr, 4> values;
  for (size_t i = 0; i < values.size(); ++i) {
    values[i] = PkeyBignum(m_key.get(), kPublicParams[i]);
    if (!values[i]) return m_publicBlob;
  }
  m_publicBlob.PutCString(kName);
  for (const BignumPtr& v : values) m_publicBlob.PutBignum(v.get());
  return m_publicBlob;
}

int cryptoDSS::SetPublicBlob(CSSHBuffer& blob) {
  if (blob.GetString().view() != kName || blob.Truncated()) return 0;
  const ParamBldPtr builder(OSSL_PARAM_BLD_new());
  if (!builder) return 0;
  // The builder keeps pointers to these numbers until the parameters are built, so they must
  // outlive the PkeyFromParams call.
  std::array<BignumPtr, 4> values;
  for (size_t i = 0; i < values.size(); ++i) {
    values[i].reset(BN_new());
    if (!values[i] || blob.GetBignum(values[i].get()) < 0 ||
        OSSL_PARAM_BLD_push_BN(builder.get(), kPublicParams[i], values[i].get()) != 1) {
      return 0;
    }
  }
  PkeyPtr key = PkeyFromParams("DSA", EVP_PKEY_PUBLIC_KEY, builder.get());
  if (!key) return 0;
  // Replaced only after every step succeeded; a refused blob leaves the former key in place.
  m_key = std::move(key);
  return 1;
}

int cryptoDSS::IsEqual(const cryptoKEX& other) const {
  const auto* dss = dynamic_cast<const cryptoDSS*>(&other);
  if (dss == nullptr) return 0;
  for (const char* param : kPublicParams) {
    const BignumPtr a = PkeyBignum(m_key.get(), param);
    const BignumPtr b = PkeyBignum(dss->m_key.get(), param);
    if (!a || !b || BN_cmp(a.get(), b.get()) != 0) return 0;
  }
  return 1;
}

}  // namespace ssh
