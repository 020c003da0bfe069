#pragma once

namespace ssh {

// The MODP primes of the fixed Diffie-Hellman groups, as hexadecimal text; the generator of
// each is 2.
inline constexpr const char* kDhGenerator = "2";
extern const char* const kOakleyGroup2Prime;  // 1024 bits
extern const char* const kModpGroup14Prime;   // 2048 bits
extern const char* const kModpGroup16Prime;   // 4096 bits
extern const char* const kModpGroup18Prime;   // 8192 bits

}  // namespace ssh
