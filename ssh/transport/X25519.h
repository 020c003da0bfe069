#pragma once

#include <cstdint>

namespace ssh {

inline constexpr int kX25519Len = 32;

// out = the u-coordinate of scalar x point (RFC 7748). The scalar is clamped as the RFC says;
// the u-coordinate is taken as a 256-bit little-endian number, its top bit included, reduced
// modulo 2^255 - 19. Constant time in the scalar.
void X25519ScalarMult(uint8_t out[kX25519Len], const uint8_t scalar[kX25519Len],
                      const uint8_t point[kX25519Len]);

}  // namespace ssh
