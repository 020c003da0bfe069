/*
 * Encrypts by XOR with a ChaCha20 keystream, keeping its own block counter beside a libcrypto
 * context. Key setup comes first and creates the context, IV setup fills in counter and nonce, and
 * encryption then loads those words into the context only when inStep is false. Consecutive
 * whole-block calls thus continue without a reload, while a call ending inside a block makes the
 * next one restart from the stored counter.
 */
#include "ssh/transport/Chacha.h"

#include <climits>

#include "ssh/transport/CryptoInit.h"
#include "ssh/transport/SecureBytes.h"

namespace ssh {
namespace {

constexpr size_t kBlockBytes = 64;
// Whole blocks per library call, so the length fits its int.
constexpr size_t kMaxStep = (INT_MAX / kBlockBytes) * kBlockBytes;

constexpr uint32_t Load32Le(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void Store32Le(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// Words 12 and 13 act as one 64-bit number: with word 12 at 0xFFFFFFFF, one block gives 0 and
// carries 1 into word 13.
void AdvanceCounter(ChachaState& state, uint64_t blocks) {
  const uint64_t counter =
      (static_cast<uint64_t>(state.input[13]) << 32 | state.input[12]) + blocks;
  state.input[12] = static_cast<uint32_t>(counter);
  state.input[13] = static_cast<uint32_t>(counter >> 32);
}

}  // namespace

ChachaState::~ChachaState() { SecureWipe(input, sizeof input); }

bool ChachaKeySetup(ChachaState& state, const uint8_t key[32]) {
  static constexpr char kConstants[] = "expand 32-byte k";
  const auto* constants = reinterpret_cast<const uint8_t*>(kConstants);
  for (int i = 0; i < 4; ++i) state.input[i] = Load32Le(constants + 4 * i);
  for (int i = 0; i < 8; ++i) state.input[4 + i] = Load32Le(key + 4 * i);
  state.inStep = false;
  if (!EnsureCryptoProviders()) return false;
  state.ctx.reset(EVP_CIPHER_CTX_new());
  // No IV is given yet; ChachaEncryptBytes supplies it later without a key, which keeps this one.
  const bool keyed = state.ctx != nullptr && EVP_EncryptInit_ex(state.ctx.get(), EVP_chacha20(),
                                                                nullptr, key, nullptr) == 1;
  if (!keyed) state.ctx.reset();
  return keyed;
}

void ChachaIvSetup(ChachaState& state, const uint8_t* nonce, const uint8_t* counter) {
  state.input[12] = counter != nullptr ? Load32Le(counter) : 0;
  state.input[13] = counter != nullptr ? Load32Le(counter + 4) : 0;
  state.input[14] = Load32Le(nonce);
  state.input[15] = Load32Le(nonce + 4);
  state.inStep = false;
}

bool ChachaEncryptBytes(ChachaState& state, const uint8_t* in, uint8_t* out, size_t len) {
  if (state.ctx == nullptr) return false;
  if (len == 0) return true;
  if (!state.inStep) {
    uint8_t iv[16];
    for (int i = 0; i < 4; ++i) Store32Le(iv + 4 * i, state.input[12 + i]);
    if (EVP_EncryptInit_ex(state.ctx.get(), nullptr, nullptr, nullptr, iv) != 1) return false;
  }
  // A call ending inside a block leaves the library mid-block; the next call starts afresh.
  state.inStep = len % kBlockBytes == 0;
  // 100 bytes count as (100 + 63) / 64 = 2 blocks, so a counter of 5 becomes 7 and the last 28
  // keystream bytes go unused.
  AdvanceCounter(state, (len + kBlockBytes - 1) / kBlockBytes);
  while (len > 0) {
    const size_t step = len < kMaxStep ? len : kMaxStep;
    int written = 0;
    if (EVP_EncryptUpdate(state.ctx.get(), out, &written, in, static_cast<int>(step)) != 1 ||
        written != static_cast<int>(step)) {
      // The context's position is unknown after a failure, so the next call reloads the IV.
      state.inStep = false;
      return false;
    }
    in += step;
    out += step;
    len -= step;
  }
  return true;
}

}  // namespace ssh
