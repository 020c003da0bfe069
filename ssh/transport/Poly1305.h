#pragma once

#include <cstddef>
#include <cstdint>

namespace ssh {

inline constexpr size_t kPoly1305TagLen = 16;
inline constexpr size_t kPoly1305KeyLen = 32;

// The Poly1305 tag (RFC 8439) of `len` bytes under the 32-byte one-time key (r, then s).
void Poly1305Auth(uint8_t tag[kPoly1305TagLen], const uint8_t* msg, size_t len,
                  const uint8_t key[kPoly1305KeyLen]);

}  // namespace ssh
