#include "ssh/transport/Poly1305.h"

#include "ssh/transport/SecureBytes.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define KEST_POLY1305_AVX2 1
#endif

namespace ssh {
namespace {

// Scalar arithmetic in radix 2^44: h and r as three limbs of 44, 44 and 42 bits.
using u128 = unsigned __int128;
constexpr uint64_t kMask44 = (uint64_t{1} << 44) - 1;
constexpr uint64_t kMask42 = (uint64_t{1} << 42) - 1;
constexpr uint64_t kHiBit44 = uint64_t{1} << 40;  // 2^128 in the top limb

uint64_t Load64Le(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

void Store64Le(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// h = h * r mod 2^130 - 5, limbs left below 2^44 (limb 1 may exceed it by a little).
inline void MulMod(uint64_t h[3], const uint64_t r[3]) {
  const uint64_t s1 = r[1] * (5 << 2), s2 = r[2] * (5 << 2);
  const u128 d0 = u128{h[0]} * r[0] + u128{h[1]} * s2 + u128{h[2]} * s1;
  u128 d1 = u128{h[0]} * r[1] + u128{h[1]} * r[0] + u128{h[2]} * s2;
  u128 d2 = u128{h[0]} * r[2] + u128{h[1]} * r[1] + u128{h[2]} * r[0];
  d1 += static_cast<uint64_t>(d0 >> 44);
  h[0] = static_cast<uint64_t>(d0) & kMask44;
  d2 += static_cast<uint64_t>(d1 >> 44);
  h[1] = static_cast<uint64_t>(d1) & kMask44;
  const uint64_t c = static_cast<uint64_t>(d2 >> 42);
  h[2] = static_cast<uint64_t>(d2) & kMask42;
  h[0] += c * 5;
  h[1] += h[0] >> 44;
  h[0] &= kMask44;
}

// Carries until limb 0 and 1 are below 2^44 and limb 2 below 2^42 (value below 2^130).
inline void Carry(uint64_t h[3]) {
  for (int pass = 0; pass < 2; ++pass) {
    uint64_t c = h[1] >> 44;
    h[1] &= kMask44;
    h[2] += c;
    c = h[2] >> 42;
    h[2] &= kMask42;
    h[0] += c * 5;
    c = h[0] >> 44;
    h[0] &= kMask44;
    h[1] += c;
  }
}

struct Poly {
  uint64_t r[3];
  uint64_t h[3] = {0, 0, 0};

  explicit Poly(const uint8_t* key) {
    const uint64_t t0 = Load64Le(key), t1 = Load64Le(key + 8);
    // Clamped as RFC 8439 requires.
    r[0] = t0 & 0xffc0fffffffULL;
    r[1] = ((t0 >> 44) | (t1 << 20)) & 0xfffffc0ffffULL;
    r[2] = (t1 >> 24) & 0x00ffffffc0fULL;
  }
  ~Poly() {
    SecureWipe(r, sizeof r);
    SecureWipe(h, sizeof h);
  }
  Poly(const Poly&) = delete;
  Poly& operator=(const Poly&) = delete;

  // Adds each 16-byte block with the 2^128 bit (`hibit`) and multiplies by r.
  void Blocks(const uint8_t* m, size_t blocks, uint64_t hibit) {
    for (; blocks > 0; --blocks, m += 16) {
      const uint64_t t0 = Load64Le(m), t1 = Load64Le(m + 8);
      h[0] += t0 & kMask44;
      h[1] += ((t0 >> 44) | (t1 << 20)) & kMask44;
      h[2] += ((t1 >> 24) & kMask42) | hibit;
      MulMod(h, r);
    }
  }

  // (h + s) mod 2^128, with h fully reduced mod 2^130 - 5 in constant time.
  void Finish(const uint8_t* s, uint8_t* tag) {
    Carry(h);
    uint64_t h0 = h[0], h1 = h[1], h2 = h[2];
    // g = h + 5 - 2^130; take g when it does not borrow.
    uint64_t g0 = h0 + 5;
    uint64_t c = g0 >> 44;
    g0 &= kMask44;
    uint64_t g1 = h1 + c;
    c = g1 >> 44;
    g1 &= kMask44;
    const uint64_t g2 = h2 + c - (uint64_t{1} << 42);
    const uint64_t useG = (g2 >> 63) - 1;  // all ones when g2 did not go negative
    h0 = (h0 & ~useG) | (g0 & useG);
    h1 = (h1 & ~useG) | (g1 & useG);
    h2 = (h2 & ~useG) | (g2 & useG);
    const uint64_t t0 = Load64Le(s), t1 = Load64Le(s + 8);
    h0 += t0 & kMask44;
    c = h0 >> 44;
    h0 &= kMask44;
    h1 += (((t0 >> 44) | (t1 << 20)) & kMask44) + c;
    c = h1 >> 44;
    h1 &= kMask44;
    h2 += ((t1 >> 24) & kMask42) + c;
    h2 &= kMask42;
    Store64Le(tag, h0 | (h1 << 44));
    Store64Le(tag + 8, (h1 >> 20) | (h2 << 24));
  }
};

#ifdef KEST_POLY1305_AVX2

// Four blocks at a time in radix 2^26 (five limbs), lane j taking blocks j, j + 4, j + 8, ...:
// each lane multiplies by r^4 per step, and at the end the lanes are multiplied by r^4, r^3,
// r^2 and r and summed, which equals the one-block-at-a-time result.
constexpr size_t kMinVectorBlocks = 16;
constexpr uint64_t kMask26 = (uint64_t{1} << 26) - 1;

struct Limbs26 {
  uint64_t v[5];
};

Limbs26 ToRadix26(const uint64_t h[3]) {
  return Limbs26{{h[0] & kMask26, ((h[0] >> 26) | (h[1] << 18)) & kMask26, (h[1] >> 8) & kMask26,
                  ((h[1] >> 34) | (h[2] << 10)) & kMask26, h[2] >> 16}};
}

[[gnu::target("avx2")]] inline __m256i Load4(uint64_t a, uint64_t b, uint64_t c, uint64_t d) {
  return _mm256_set_epi64x(static_cast<long long>(d), static_cast<long long>(c), static_cast<long long>(b),
                           static_cast<long long>(a));
}

// d = a * r mod 2^130 - 5 per lane (r and 5r given per lane), limbs carried below 2^26 + a little.
[[gnu::target("avx2")]] inline __m256i mul(__m256i x, __m256i y) { return _mm256_mul_epu32(x, y); }

[[gnu::target("avx2")]] inline void MulLanes(__m256i a[5], const __m256i r[5], const __m256i s[5]) {
  __m256i d[5];
  d[0] = _mm256_add_epi64(_mm256_add_epi64(mul(a[0], r[0]), mul(a[1], s[4])),
                          _mm256_add_epi64(_mm256_add_epi64(mul(a[2], s[3]), mul(a[3], s[2])), mul(a[4], s[1])));
  d[1] = _mm256_add_epi64(_mm256_add_epi64(mul(a[0], r[1]), mul(a[1], r[0])),
                          _mm256_add_epi64(_mm256_add_epi64(mul(a[2], s[4]), mul(a[3], s[3])), mul(a[4], s[2])));
  d[2] = _mm256_add_epi64(_mm256_add_epi64(mul(a[0], r[2]), mul(a[1], r[1])),
                          _mm256_add_epi64(_mm256_add_epi64(mul(a[2], r[0]), mul(a[3], s[4])), mul(a[4], s[3])));
  d[3] = _mm256_add_epi64(_mm256_add_epi64(mul(a[0], r[3]), mul(a[1], r[2])),
                          _mm256_add_epi64(_mm256_add_epi64(mul(a[2], r[1]), mul(a[3], r[0])), mul(a[4], s[4])));
  d[4] = _mm256_add_epi64(_mm256_add_epi64(mul(a[0], r[4]), mul(a[1], r[3])),
                          _mm256_add_epi64(_mm256_add_epi64(mul(a[2], r[2]), mul(a[3], r[1])), mul(a[4], r[0])));
  const __m256i mask = _mm256_set1_epi64x(static_cast<long long>(kMask26));
  for (int i = 0; i < 4; ++i) {
    d[i + 1] = _mm256_add_epi64(d[i + 1], _mm256_srli_epi64(d[i], 26));
    d[i] = _mm256_and_si256(d[i], mask);
  }
  const __m256i c = _mm256_srli_epi64(d[4], 26);
  d[4] = _mm256_and_si256(d[4], mask);
  d[0] = _mm256_add_epi64(d[0], _mm256_add_epi64(c, _mm256_slli_epi64(c, 2)));
  d[1] = _mm256_add_epi64(d[1], _mm256_srli_epi64(d[0], 26));
  d[0] = _mm256_and_si256(d[0], mask);
  for (int i = 0; i < 5; ++i) a[i] = d[i];
}

// Adds blocks m, m + 16, m + 32, m + 48 (lanes 0 to 3) to a.
[[gnu::target("avx2")]] inline void AddBlocks(__m256i a[5], const uint8_t* m) {
  const __m256i t0 = Load4(Load64Le(m), Load64Le(m + 16), Load64Le(m + 32), Load64Le(m + 48));
  const __m256i t1 = Load4(Load64Le(m + 8), Load64Le(m + 24), Load64Le(m + 40), Load64Le(m + 56));
  const __m256i mask = _mm256_set1_epi64x(static_cast<long long>(kMask26));
  a[0] = _mm256_add_epi64(a[0], _mm256_and_si256(t0, mask));
  a[1] = _mm256_add_epi64(a[1], _mm256_and_si256(_mm256_srli_epi64(t0, 26), mask));
  a[2] = _mm256_add_epi64(a[2], _mm256_and_si256(_mm256_or_si256(_mm256_srli_epi64(t0, 52), _mm256_slli_epi64(t1, 12)), mask));
  a[3] = _mm256_add_epi64(a[3], _mm256_and_si256(_mm256_srli_epi64(t1, 14), mask));
  a[4] = _mm256_add_epi64(a[4], _mm256_or_si256(_mm256_srli_epi64(t1, 40), _mm256_set1_epi64x(1 << 24)));
}

// Lane multipliers and their 5x multiples from four powers of r.
[[gnu::target("avx2")]] void SetMultipliers(__m256i r[5], __m256i s[5], const Limbs26& p0, const Limbs26& p1,
                                           const Limbs26& p2, const Limbs26& p3) {
  for (int i = 0; i < 5; ++i) {
    r[i] = Load4(p0.v[i], p1.v[i], p2.v[i], p3.v[i]);
    s[i] = _mm256_add_epi64(r[i], _mm256_slli_epi64(r[i], 2));
  }
}

// Processes `blocks` (a multiple of 4, at least 8) full blocks into poly.h.
[[gnu::target("avx2")]] void BlocksAvx2(Poly& poly, const uint8_t* m, size_t blocks) {
  uint64_t powers[4][3];  // r, r^2, r^3, r^4
  for (int i = 0; i < 3; ++i) powers[0][i] = poly.r[i];
  for (int k = 1; k < 4; ++k) {
    for (int i = 0; i < 3; ++i) powers[k][i] = powers[k - 1][i];
    MulMod(powers[k], poly.r);
    Carry(powers[k]);
  }
  Limbs26 p[4];
  for (int k = 0; k < 4; ++k) p[k] = ToRadix26(powers[k]);
  __m256i r[5], s[5];
  SetMultipliers(r, s, p[3], p[3], p[3], p[3]);

  Carry(poly.h);
  const Limbs26 h = ToRadix26(poly.h);
  __m256i a[5];
  for (int i = 0; i < 5; ++i) a[i] = Load4(h.v[i], 0, 0, 0);
  AddBlocks(a, m);
  for (size_t done = 4; done < blocks; done += 4) {
    MulLanes(a, r, s);
    AddBlocks(a, m + 16 * done);
  }
  SetMultipliers(r, s, p[3], p[2], p[1], p[0]);
  MulLanes(a, r, s);

  // Sum the lanes and return to radix 2^44.
  uint64_t sum[5];
  for (int i = 0; i < 5; ++i) {
    alignas(32) uint64_t lanes[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), a[i]);
    sum[i] = lanes[0] + lanes[1] + lanes[2] + lanes[3];
    SecureWipe(lanes, sizeof lanes);
  }
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 0; i < 4; ++i) {
      sum[i + 1] += sum[i] >> 26;
      sum[i] &= kMask26;
    }
    sum[0] += (sum[4] >> 26) * 5;
    sum[4] &= kMask26;
  }
  poly.h[0] = (sum[0] | (sum[1] << 26)) & kMask44;
  poly.h[1] = ((sum[1] >> 18) | (sum[2] << 8) | (sum[3] << 34)) & kMask44;
  poly.h[2] = (sum[3] >> 10) | (sum[4] << 16);
  SecureWipe(sum, sizeof sum);
  SecureWipe(powers, sizeof powers);
  SecureWipe(p, sizeof p);
}

bool HaveAvx2() { return __builtin_cpu_supports("avx2"); }

#endif

}  // namespace

void Poly1305Auth(uint8_t tag[kPoly1305TagLen], const uint8_t* msg, size_t len,
                  const uint8_t key[kPoly1305KeyLen]) {
  Poly poly(key);
  size_t whole = len / 16;
#ifdef KEST_POLY1305_AVX2
  if (whole >= kMinVectorBlocks && HaveAvx2()) {
    const size_t vectorBlocks = whole & ~size_t{3};
    BlocksAvx2(poly, msg, vectorBlocks);
    msg += 16 * vectorBlocks;
    len -= 16 * vectorBlocks;
    whole -= vectorBlocks;
  }
#endif
  poly.Blocks(msg, whole, kHiBit44);
  const size_t rest = len % 16;
  if (rest != 0) {
    uint8_t last[16] = {};
    for (size_t i = 0; i < rest; ++i) last[i] = msg[whole * 16 + i];
    last[rest] = 1;
    poly.Blocks(last, 1, 0);
    SecureWipe(last, sizeof last);
  }
  poly.Finish(key + 16, tag);
}

}  // namespace ssh
