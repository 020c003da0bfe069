#pragma once

// Scalars modulo the group order L = 2^252 + 27742317777372353535851937790883648493, as 32 or
// 64 little-endian bytes. Constant time (Barrett reduction over 64-bit words).

#include <cstdint>

namespace ssh::curve25519 {

// out = s mod L for a 64-byte s.
void ScReduce(uint8_t out[32], const uint8_t s[64]);
// out = (a * b + c) mod L.
void ScMulAdd(uint8_t out[32], const uint8_t a[32], const uint8_t b[32], const uint8_t c[32]);
// True when the 32-byte s is below L.
[[nodiscard]] bool ScIsCanonical(const uint8_t s[32]);

}  // namespace ssh::curve25519
