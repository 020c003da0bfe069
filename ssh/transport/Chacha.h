#pragma once

#include <cstddef>
#include <cstdint>

namespace ssh {

// ChaCha20 in its original form: 64-bit block counter (words 12, 13) and 64-bit nonce (words 14,
// 15). The state holds key material and is wiped when destroyed.
struct ChachaState {
  uint32_t input[16] = {};
  ChachaState() = default;
  ChachaState(const ChachaState&) = default;
  ChachaState& operator=(const ChachaState&) = default;
  ~ChachaState();
};

// Words 0 to 11 from a 32-byte key (`keyBits` 256) or a 16-byte key (any other value).
void ChachaKeySetup(ChachaState& state, const uint8_t* key, uint32_t keyBits);
// Words 14, 15 from the 8-byte nonce; words 12, 13 from the 8-byte counter (0 when null).
void ChachaIvSetup(ChachaState& state, const uint8_t* nonce, const uint8_t* counter);
// out = in XOR keystream from the block the counter names; in and out may be the same. The
// counter advances once per block begun, so a call ending inside a block drops the rest of it.
void ChachaEncryptBytes(ChachaState& state, const uint8_t* in, uint8_t* out, size_t len);

}  // namespace ssh
