#pragma once

#include <cstddef>
#include <cstdint>

#include "ssh/transport/OpenSslTypes.h"

namespace ssh {

// ChaCha20 in its original form: 64-bit block counter (words 12, 13) and 64-bit nonce (words 14,
// 15), run by libcrypto's ChaCha20 (whose 16-byte IV is words 12 to 15). The words hold key
// material and are wiped when destroyed; the library context cleanses its own copy.
struct ChachaState {
  uint32_t input[16] = {};
  CipherCtxPtr ctx;
  // True while the context stands at the block the counter names (a new IV or a call ending
  // inside a block clears it).
  bool inStep = false;
  ChachaState() = default;
  ChachaState(const ChachaState&) = delete;
  ChachaState& operator=(const ChachaState&) = delete;
  ~ChachaState();
};

// Words 0 to 11 from a 32-byte key. False when the library fails; encryption then fails too.
[[nodiscard]] bool ChachaKeySetup(ChachaState& state, const uint8_t key[32]);
// Words 14, 15 from the 8-byte nonce; words 12, 13 from the 8-byte counter (0 when null).
void ChachaIvSetup(ChachaState& state, const uint8_t* nonce, const uint8_t* counter);
// out = in XOR keystream from the block the counter names; in and out may be the same. The
// counter advances once per block begun, so a call ending inside a block drops the rest of it.
// False when the library fails (or no key was set).
[[nodiscard]] bool ChachaEncryptBytes(ChachaState& state, const uint8_t* in, uint8_t* out,
                                      size_t len);

}  // namespace ssh
