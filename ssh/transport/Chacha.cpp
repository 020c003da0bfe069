#include "ssh/transport/Chacha.h"

#include <cstring>

#include "ssh/transport/SecureBytes.h"

namespace ssh {
namespace {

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

constexpr uint32_t Rotl(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

void AdvanceCounter(ChachaState& state, uint64_t blocks) {
  const uint64_t counter =
      (static_cast<uint64_t>(state.input[13]) << 32 | state.input[12]) + blocks;
  state.input[12] = static_cast<uint32_t>(counter);
  state.input[13] = static_cast<uint32_t>(counter >> 32);
}

// One 64-byte keystream block for the current counter.
void Block(const ChachaState& state, uint8_t out[64]) {
  uint32_t x[16];
  std::memcpy(x, state.input, sizeof x);
  for (int i = 0; i < 10; ++i) {
    const auto qr = [&x](int a, int b, int c, int d) {
      x[a] += x[b];
      x[d] = Rotl(x[d] ^ x[a], 16);
      x[c] += x[d];
      x[b] = Rotl(x[b] ^ x[c], 12);
      x[a] += x[b];
      x[d] = Rotl(x[d] ^ x[a], 8);
      x[c] += x[d];
      x[b] = Rotl(x[b] ^ x[c], 7);
    };
    qr(0, 4, 8, 12);
    qr(1, 5, 9, 13);
    qr(2, 6, 10, 14);
    qr(3, 7, 11, 15);
    qr(0, 5, 10, 15);
    qr(1, 6, 11, 12);
    qr(2, 7, 8, 13);
    qr(3, 4, 9, 14);
  }
  for (int i = 0; i < 16; ++i) Store32Le(out + 4 * i, x[i] + state.input[i]);
  SecureWipe(x, sizeof x);
}

#if defined(__GNUC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define KEST_CHACHA_VECTOR 1

// Several blocks at once: lane j of every vector belongs to block j. The helpers taking 32-byte
// vectors are always inlined into the AVX2 function, so their calling convention never applies.
#pragma GCC diagnostic ignored "-Wpsabi"
using U32x4 = uint32_t __attribute__((vector_size(16)));
using U32x8 = uint32_t __attribute__((vector_size(32)));
using U32x16 = uint32_t __attribute__((vector_size(64)));

template <typename V>
[[gnu::always_inline]] inline V RotlV(V v, int n) {
  return (v << n) | (v >> (32 - n));
}

template <typename V>
[[gnu::always_inline]] inline void QuarterV(V& a, V& b, V& c, V& d) {
  a += b;
  d = RotlV(d ^ a, 16);
  c += d;
  b = RotlV(b ^ c, 12);
  a += b;
  d = RotlV(d ^ a, 8);
  c += d;
  b = RotlV(b ^ c, 7);
}

[[gnu::always_inline]] inline U32x4 Quarter4(U32x8 v, int half) {
  return half == 0 ? __builtin_shufflevector(v, v, 0, 1, 2, 3) : __builtin_shufflevector(v, v, 4, 5, 6, 7);
}
[[gnu::always_inline]] inline U32x4 Quarter4(U32x4 v, int) { return v; }
[[gnu::always_inline]] inline U32x4 Quarter4(U32x16 v, int quarter) {
  switch (quarter) {
    case 0:
      return __builtin_shufflevector(v, v, 0, 1, 2, 3);
    case 1:
      return __builtin_shufflevector(v, v, 4, 5, 6, 7);
    case 2:
      return __builtin_shufflevector(v, v, 8, 9, 10, 11);
    default:
      return __builtin_shufflevector(v, v, 12, 13, 14, 15);
  }
}

// XORs words w..w+3 of every block (4 of them from lanes `half` * 4 on) into out.
template <typename V>
[[gnu::always_inline]] inline void Emit4(const V* x, int w, int half, const uint8_t* in, uint8_t* out) {
  const U32x4 a0 = Quarter4(x[w], half), a1 = Quarter4(x[w + 1], half);
  const U32x4 a2 = Quarter4(x[w + 2], half), a3 = Quarter4(x[w + 3], half);
  const U32x4 t0 = __builtin_shufflevector(a0, a1, 0, 4, 1, 5);
  const U32x4 t1 = __builtin_shufflevector(a2, a3, 0, 4, 1, 5);
  const U32x4 t2 = __builtin_shufflevector(a0, a1, 2, 6, 3, 7);
  const U32x4 t3 = __builtin_shufflevector(a2, a3, 2, 6, 3, 7);
  const U32x4 blocks[4] = {__builtin_shufflevector(t0, t1, 0, 1, 4, 5),
                           __builtin_shufflevector(t0, t1, 2, 3, 6, 7),
                           __builtin_shufflevector(t2, t3, 0, 1, 4, 5),
                           __builtin_shufflevector(t2, t3, 2, 3, 6, 7)};
  for (int b = 0; b < 4; ++b) {
    const size_t at = static_cast<size_t>(64 * (4 * half + b) + 4 * w);
    U32x4 data;
    std::memcpy(&data, in + at, 16);
    data ^= blocks[b];
    std::memcpy(out + at, &data, 16);
  }
}

// Encrypts N = lanes whole blocks and advances the counter by N.
template <typename V, int N>
[[gnu::always_inline]] inline void BlocksV(ChachaState& state, const uint8_t* in, uint8_t* out) {
  V start[16];
  for (int i = 0; i < 16; ++i) start[i] = V{} + state.input[i];
  // Lane j counts block counter + j, carrying into word 13.
  uint32_t laneIndex[N];
  for (int j = 0; j < N; ++j) laneIndex[j] = static_cast<uint32_t>(j);
  V lanes;
  std::memcpy(&lanes, laneIndex, sizeof lanes);
  start[12] += lanes;
  start[13] -= static_cast<V>(start[12] < lanes);  // a comparison gives all ones where it wrapped
  V x[16];
  for (int i = 0; i < 16; ++i) x[i] = start[i];
  for (int r = 0; r < 10; ++r) {
    QuarterV(x[0], x[4], x[8], x[12]);
    QuarterV(x[1], x[5], x[9], x[13]);
    QuarterV(x[2], x[6], x[10], x[14]);
    QuarterV(x[3], x[7], x[11], x[15]);
    QuarterV(x[0], x[5], x[10], x[15]);
    QuarterV(x[1], x[6], x[11], x[12]);
    QuarterV(x[2], x[7], x[8], x[13]);
    QuarterV(x[3], x[4], x[9], x[14]);
  }
  for (int i = 0; i < 16; ++i) x[i] += start[i];
  for (int half = 0; half < N / 4; ++half) {
    for (int w = 0; w < 16; w += 4) Emit4(x, w, half, in, out);
  }
  AdvanceCounter(state, N);
  SecureWipe(x, sizeof x);
}

void Blocks4(ChachaState& state, const uint8_t* in, uint8_t* out) { BlocksV<U32x4, 4>(state, in, out); }

#if defined(__x86_64__)
[[gnu::target("avx2")]] void Blocks8(ChachaState& state, const uint8_t* in, uint8_t* out) {
  BlocksV<U32x8, 8>(state, in, out);
}

[[gnu::target("avx512f")]] void Blocks16(ChachaState& state, const uint8_t* in, uint8_t* out) {
  BlocksV<U32x16, 16>(state, in, out);
}

bool HaveAvx2() { return __builtin_cpu_supports("avx2"); }
bool HaveAvx512() { return __builtin_cpu_supports("avx512f"); }
#endif

#endif

}  // namespace

ChachaState::~ChachaState() { SecureWipe(input, sizeof input); }

void ChachaKeySetup(ChachaState& state, const uint8_t* key, uint32_t keyBits) {
  const char* constants = keyBits == 256 ? "expand 32-byte k" : "expand 16-byte k";
  const uint8_t* second = keyBits == 256 ? key + 16 : key;
  for (int i = 0; i < 4; ++i) {
    state.input[i] = Load32Le(reinterpret_cast<const uint8_t*>(constants) + 4 * i);
    state.input[4 + i] = Load32Le(key + 4 * i);
    state.input[8 + i] = Load32Le(second + 4 * i);
  }
}

void ChachaIvSetup(ChachaState& state, const uint8_t* nonce, const uint8_t* counter) {
  state.input[12] = counter != nullptr ? Load32Le(counter) : 0;
  state.input[13] = counter != nullptr ? Load32Le(counter + 4) : 0;
  state.input[14] = Load32Le(nonce);
  state.input[15] = Load32Le(nonce + 4);
}

void ChachaEncryptBytes(ChachaState& state, const uint8_t* in, uint8_t* out, size_t len) {
#ifdef KEST_CHACHA_VECTOR
#if defined(__x86_64__)
  if (len >= 1024 && HaveAvx512()) {
    for (; len >= 1024; len -= 1024, in += 1024, out += 1024) Blocks16(state, in, out);
  }
  if (len >= 512 && HaveAvx2()) {
    for (; len >= 512; len -= 512, in += 512, out += 512) Blocks8(state, in, out);
  }
#endif
  for (; len >= 256; len -= 256, in += 256, out += 256) Blocks4(state, in, out);
#endif
  uint8_t block[64];
  while (len > 0) {
    Block(state, block);
    AdvanceCounter(state, 1);
    const size_t n = len < 64 ? len : 64;
    for (size_t i = 0; i < n; ++i) out[i] = in[i] ^ block[i];
    in += n;
    out += n;
    len -= n;
  }
  SecureWipe(block, sizeof block);
}

}  // namespace ssh
