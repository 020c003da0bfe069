#pragma once

#include <cstddef>
#include <cstdint>

#include "ssh/transport/OpenSslTypes.h"

namespace ssh {

inline constexpr size_t kPoly1305TagLen = 16;
inline constexpr size_t kPoly1305KeyLen = 32;

// Poly1305 (RFC 8439) through libcrypto. The key is one-time, so each tag keys the one library
// context afresh; the context lives as long as the object. One thread at a time.
class Poly1305 {
public:
  Poly1305();

  // The tag of `len` bytes under the 32-byte one-time key (r, then s). False when the library
  // lacks Poly1305 or fails.
  [[nodiscard]] bool Auth(uint8_t tag[kPoly1305TagLen], const uint8_t* msg, size_t len,
                          const uint8_t key[kPoly1305KeyLen]);

private:
  MacCtxPtr ctx_;
};

}  // namespace ssh
