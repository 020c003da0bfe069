#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace ssh {

inline constexpr size_t kEd25519PublicKeyLen = 32;
inline constexpr size_t kEd25519SecretKeyLen = 64;  // seed, then public key
inline constexpr size_t kEd25519SignatureLen = 64;  // R, then S

// Signs `m` (RFC 8032 PureEd25519) with the 64-byte secret key. Writes the signature followed by
// the message to `sm` (64 + mlen bytes; `m` may lie inside it) and sets `smlen`. Returns 0, or -1
// when hashing fails. Constant time in the key.
[[nodiscard]] int Ed25519Sign(uint8_t* sm, size_t* smlen, const uint8_t* m, size_t mlen,
                              const uint8_t sk[kEd25519SecretKeyLen]);

// Checks the signed message `sm` (signature, then message) against the public key. Valid: 0,
// the message copied to `m` and `mlen` set to smlen - 64. Otherwise -1 and `mlen` set to
// SIZE_MAX; when the signature itself is wrong (including S not below the group order) the
// smlen - 64 bytes of `m` are zeroed. Refuses inputs shorter than 64 bytes and keys that are
// not points.
[[nodiscard]] int Ed25519Open(uint8_t* m, size_t* mlen, const uint8_t* sm, size_t smlen,
                              const uint8_t pk[kEd25519PublicKeyLen]);

// 0 when the two 32-byte strings are equal, -1 otherwise; constant time.
[[nodiscard]] int CryptoVerify32(const uint8_t* x, const uint8_t* y);

// SHA-512 of the parts one after another (OpenSSL). 0 on success, -1 on failure.
[[nodiscard]] int Sha512(uint8_t out[64], std::initializer_list<std::span<const uint8_t>> parts);

}  // namespace ssh
