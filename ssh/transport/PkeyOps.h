#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "ssh/transport/OpenSslTypes.h"

namespace ssh {

// Small helpers over OpenSSL's EVP_PKEY interface shared by the key classes.

// A copy of the key's big-number parameter `name` (OSSL_PKEY_PARAM_*); null when absent.
[[nodiscard]] BignumPtr PkeyBignum(const EVP_PKEY* key, const char* name);

// A key of `keyType` ("RSA", "DSA", "EC") made from the parameters in `builder`; `selection` is
// EVP_PKEY_PUBLIC_KEY or EVP_PKEY_KEYPAIR. Null on failure.
[[nodiscard]] PkeyPtr PkeyFromParams(const char* keyType, int selection, OSSL_PARAM_BLD* builder);

// The signature of `data` under `key` with digest `md` (RSA: PKCS #1 v1.5; DSA and ECDSA: the DER
// form). False on failure.
[[nodiscard]] bool PkeyDigestSign(EVP_PKEY* key, const EVP_MD* md, std::span<const uint8_t> data,
                                  std::vector<uint8_t>& signature);

// 1 valid, 0 invalid, -1 when the check cannot be made.
[[nodiscard]] int PkeyDigestVerify(EVP_PKEY* key, const EVP_MD* md, std::span<const uint8_t> signature,
                                   std::span<const uint8_t> data);

// DSA and ECDSA signatures as the pair (r, s); both algorithms share one DER form, a SEQUENCE of
// the two INTEGERs. Sign: false on failure. Verify: 1 valid, 0 invalid, -1 when it cannot check.
[[nodiscard]] bool PkeySignRS(EVP_PKEY* key, const EVP_MD* md, std::span<const uint8_t> data, BignumPtr& r,
                              BignumPtr& s);
[[nodiscard]] int PkeyVerifyRS(EVP_PKEY* key, const EVP_MD* md, BignumPtr r, BignumPtr s,
                               std::span<const uint8_t> data);

// The digest of `data`; false on failure. `out` receives EVP_MD_get_size(md) bytes.
[[nodiscard]] bool Digest(const EVP_MD* md, std::span<const uint8_t> data, uint8_t* out);

// Curve NID of an EC key's named group; 0 when the key names none.
[[nodiscard]] int PkeyCurveNid(const EVP_PKEY* key);

}  // namespace ssh
