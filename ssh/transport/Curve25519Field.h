#pragma once

// Arithmetic modulo p = 2^255 - 19 in radix 2^51 (five 64-bit limbs), shared by X25519 and
// Ed25519. Every routine runs in constant time; all are constexpr so that fixed tables of curve
// points can be computed by the compiler.

#include <cstdint>

namespace ssh::curve25519 {

using u128 = unsigned __int128;

inline constexpr uint64_t kMask51 = (uint64_t{1} << 51) - 1;

struct Fe {
  uint64_t v[5];
};

inline constexpr Fe kFeZero{{0, 0, 0, 0, 0}};
inline constexpr Fe kFeOne{{1, 0, 0, 0, 0}};
// d = -121665 / 121666, 2d and sqrt(-1) of the Edwards curve.
inline constexpr Fe kFeD{{0x34dca135978a3, 0x1a8283b156ebd, 0x5e7a26001c029, 0x739c663a03cbb,
                          0x52036cee2b6ff}};
inline constexpr Fe kFeD2{{0x69b9426b2f159, 0x35050762add7a, 0x3cf44c0038052, 0x6738cc7407977,
                           0x2406d9dc56dff}};
inline constexpr Fe kFeSqrtM1{{0x61b274a0ea0b0, 0xd5a5fc8f189d, 0x7ef5e9cbd0c60, 0x78595a6804c9e,
                               0x2b8324804fc1d}};

constexpr Fe FeAdd(const Fe& f, const Fe& g) {
  return Fe{{f.v[0] + g.v[0], f.v[1] + g.v[1], f.v[2] + g.v[2], f.v[3] + g.v[3], f.v[4] + g.v[4]}};
}

// Carries limb 0 into 1, ..., 3 into 4 and masks limb 4; returns limb 4's carry (worth 2^255).
constexpr uint64_t FeCarryChain(Fe& h) {
  for (int i = 0; i < 4; ++i) {
    h.v[i + 1] += h.v[i] >> 51;
    h.v[i] &= kMask51;
  }
  const uint64_t top = h.v[4] >> 51;
  h.v[4] &= kMask51;
  return top;
}

// One carry pass: limbs below 2^51 except limb 0, which may exceed it by a little.
constexpr Fe FeCarry(const Fe& f) {
  Fe h = f;
  h.v[0] += 19 * FeCarryChain(h);
  return h;
}

// f - g: g is carried first, then f + 2p - g.
constexpr Fe FeSub(const Fe& f, const Fe& g) {
  const Fe c = FeCarry(g);
  return Fe{{(f.v[0] + 0xfffffffffffdaULL) - c.v[0], (f.v[1] + 0xffffffffffffeULL) - c.v[1],
             (f.v[2] + 0xffffffffffffeULL) - c.v[2], (f.v[3] + 0xffffffffffffeULL) - c.v[3],
             (f.v[4] + 0xffffffffffffeULL) - c.v[4]}};
}

constexpr Fe FeNeg(const Fe& f) { return FeSub(kFeZero, f); }

// Carries five 128-bit column sums into limbs (limb 1 may exceed 2^51 by a little).
constexpr Fe FeReduceWide(u128 t0, u128 t1, u128 t2, u128 t3, u128 t4) {
  Fe h{};
  t1 += t0 >> 51;
  h.v[0] = static_cast<uint64_t>(t0) & kMask51;
  t2 += t1 >> 51;
  h.v[1] = static_cast<uint64_t>(t1) & kMask51;
  t3 += t2 >> 51;
  h.v[2] = static_cast<uint64_t>(t2) & kMask51;
  t4 += t3 >> 51;
  h.v[3] = static_cast<uint64_t>(t3) & kMask51;
  const u128 top = (t4 >> 51) * 19 + h.v[0];
  h.v[4] = static_cast<uint64_t>(t4) & kMask51;
  h.v[0] = static_cast<uint64_t>(top) & kMask51;
  h.v[1] += static_cast<uint64_t>(top >> 51);
  return h;
}

constexpr Fe FeMul(const Fe& f, const Fe& g) {
  const uint64_t f0 = f.v[0], f1 = f.v[1], f2 = f.v[2], f3 = f.v[3], f4 = f.v[4];
  const uint64_t g0 = g.v[0], g1 = g.v[1], g2 = g.v[2], g3 = g.v[3], g4 = g.v[4];
  const uint64_t g1_19 = 19 * g1, g2_19 = 19 * g2, g3_19 = 19 * g3, g4_19 = 19 * g4;
  const u128 t0 = u128{f0} * g0 + u128{f1} * g4_19 + u128{f2} * g3_19 + u128{f3} * g2_19 +
                  u128{f4} * g1_19;
  const u128 t1 = u128{f0} * g1 + u128{f1} * g0 + u128{f2} * g4_19 + u128{f3} * g3_19 +
                  u128{f4} * g2_19;
  const u128 t2 = u128{f0} * g2 + u128{f1} * g1 + u128{f2} * g0 + u128{f3} * g4_19 +
                  u128{f4} * g3_19;
  const u128 t3 = u128{f0} * g3 + u128{f1} * g2 + u128{f2} * g1 + u128{f3} * g0 +
                  u128{f4} * g4_19;
  const u128 t4 = u128{f0} * g4 + u128{f1} * g3 + u128{f2} * g2 + u128{f3} * g1 + u128{f4} * g0;
  return FeReduceWide(t0, t1, t2, t3, t4);
}

// f^2, doubled first when `twice` (2 f^2).
constexpr Fe FeSquareImpl(const Fe& f, bool twice) {
  const uint64_t f0 = f.v[0], f1 = f.v[1], f2 = f.v[2], f3 = f.v[3], f4 = f.v[4];
  const uint64_t f0_2 = 2 * f0, f1_2 = 2 * f1;
  const uint64_t f1_38 = 38 * f1, f2_38 = 38 * f2, f3_38 = 38 * f3;
  const uint64_t f3_19 = 19 * f3, f4_19 = 19 * f4;
  u128 t0 = u128{f0} * f0 + u128{f1_38} * f4 + u128{f2_38} * f3;
  u128 t1 = u128{f0_2} * f1 + u128{f2_38} * f4 + u128{f3_19} * f3;
  u128 t2 = u128{f0_2} * f2 + u128{f1} * f1 + u128{f3_38} * f4;
  u128 t3 = u128{f0_2} * f3 + u128{f1_2} * f2 + u128{f4_19} * f4;
  u128 t4 = u128{f0_2} * f4 + u128{f1_2} * f3 + u128{f2} * f2;
  if (twice) {
    t0 <<= 1;
    t1 <<= 1;
    t2 <<= 1;
    t3 <<= 1;
    t4 <<= 1;
  }
  return FeReduceWide(t0, t1, t2, t3, t4);
}

constexpr Fe FeSquare(const Fe& f) { return FeSquareImpl(f, false); }
constexpr Fe FeSquare2(const Fe& f) { return FeSquareImpl(f, true); }

constexpr Fe FeSquareTimes(Fe f, int n) {
  for (int i = 0; i < n; ++i) f = FeSquare(f);
  return f;
}

constexpr Fe FeMulSmall(const Fe& f, uint32_t k) {
  return FeReduceWide(u128{f.v[0]} * k, u128{f.v[1]} * k, u128{f.v[2]} * k, u128{f.v[3]} * k,
                      u128{f.v[4]} * k);
}

// z^(2^250 - 1), the common head of the inversion and square-root chains; also sets z^11.
constexpr Fe FePow2To250Minus1(const Fe& z, Fe& z11) {
  const Fe z2 = FeSquare(z);
  const Fe z9 = FeMul(FeSquareTimes(z2, 2), z);
  z11 = FeMul(z9, z2);
  const Fe z2_5_0 = FeMul(FeSquare(z11), z9);                 // 2^5 - 1
  const Fe z2_10_0 = FeMul(FeSquareTimes(z2_5_0, 5), z2_5_0);  // 2^10 - 1
  const Fe z2_20_0 = FeMul(FeSquareTimes(z2_10_0, 10), z2_10_0);
  const Fe z2_40_0 = FeMul(FeSquareTimes(z2_20_0, 20), z2_20_0);
  const Fe z2_50_0 = FeMul(FeSquareTimes(z2_40_0, 10), z2_10_0);
  const Fe z2_100_0 = FeMul(FeSquareTimes(z2_50_0, 50), z2_50_0);
  const Fe z2_200_0 = FeMul(FeSquareTimes(z2_100_0, 100), z2_100_0);
  return FeMul(FeSquareTimes(z2_200_0, 50), z2_50_0);  // 2^250 - 1
}

// z^(p - 2) = 1/z (0 for 0).
constexpr Fe FeInvert(const Fe& z) {
  Fe z11{};
  const Fe t = FePow2To250Minus1(z, z11);
  return FeMul(FeSquareTimes(t, 5), z11);  // 2^255 - 21
}

// z^((p - 5) / 8) = z^(2^252 - 3), for square roots.
constexpr Fe FePow22523(const Fe& z) {
  Fe z11{};
  const Fe t = FePow2To250Minus1(z, z11);
  return FeMul(FeSquareTimes(t, 2), z);
}

// Constant-time: f = g when `flag` is 1, f unchanged when 0.
constexpr void FeCmov(Fe& f, const Fe& g, uint64_t flag) {
  const uint64_t mask = 0 - flag;
  for (int i = 0; i < 5; ++i) f.v[i] ^= mask & (f.v[i] ^ g.v[i]);
}

// Constant-time swap of f and g when `flag` is 1.
constexpr void FeCswap(Fe& f, Fe& g, uint64_t flag) {
  const uint64_t mask = 0 - flag;
  for (int i = 0; i < 5; ++i) {
    const uint64_t x = mask & (f.v[i] ^ g.v[i]);
    f.v[i] ^= x;
    g.v[i] ^= x;
  }
}

constexpr uint64_t Load64Le(const uint8_t* s) {
  uint64_t r = 0;
  for (int i = 7; i >= 0; --i) r = (r << 8) | s[i];
  return r;
}

// 32 little-endian bytes to a field element. Bit 255 is dropped unless `keepTopBit`, which adds
// it as 2^255 = 19 (mod p).
constexpr Fe FeFromBytes(const uint8_t* s, bool keepTopBit = false) {
  const uint64_t w0 = Load64Le(s), w1 = Load64Le(s + 8), w2 = Load64Le(s + 16), w3 = Load64Le(s + 24);
  Fe h{{w0 & kMask51, ((w0 >> 51) | (w1 << 13)) & kMask51, ((w1 >> 38) | (w2 << 26)) & kMask51,
        ((w2 >> 25) | (w3 << 39)) & kMask51, (w3 >> 12) & kMask51}};
  if (keepTopBit) h.v[0] += 19 * (w3 >> 63);
  return h;
}

// The canonical encoding (value below p) as 32 little-endian bytes.
constexpr void FeToBytes(uint8_t* s, const Fe& f) {
  Fe h = FeCarry(FeCarry(f));
  // q = 1 exactly when h >= p: h + 19 reaches 2^255.
  uint64_t q = (h.v[0] + 19) >> 51;
  q = (h.v[1] + q) >> 51;
  q = (h.v[2] + q) >> 51;
  q = (h.v[3] + q) >> 51;
  q = (h.v[4] + q) >> 51;
  h.v[0] += 19 * q;
  FeCarryChain(h);  // drops 2^255 when q was 1
  const uint64_t w[4] = {h.v[0] | (h.v[1] << 51), (h.v[1] >> 13) | (h.v[2] << 38),
                         (h.v[2] >> 26) | (h.v[3] << 25), (h.v[3] >> 39) | (h.v[4] << 12)};
  for (int i = 0; i < 4; ++i) {
    for (int b = 0; b < 8; ++b) s[8 * i + b] = static_cast<uint8_t>(w[i] >> (8 * b));
  }
}

// Fully reduced limbs (each below 2^51, value below p).
constexpr Fe FeNormalize(const Fe& f) {
  uint8_t s[32] = {};
  FeToBytes(s, f);
  return FeFromBytes(s);
}

constexpr uint64_t FeIsNegative(const Fe& f) {
  uint8_t s[32] = {};
  FeToBytes(s, f);
  return s[0] & 1;
}

constexpr uint64_t FeIsNonZero(const Fe& f) {
  uint8_t s[32] = {};
  FeToBytes(s, f);
  uint8_t acc = 0;
  for (const uint8_t b : s) acc |= b;
  return (static_cast<uint64_t>(acc) + 0xFF) >> 8;
}

}  // namespace ssh::curve25519
