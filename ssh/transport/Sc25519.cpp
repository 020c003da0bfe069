#include "ssh/transport/Sc25519.h"

#include "ssh/transport/SecureBytes.h"

namespace ssh::curve25519 {
namespace {

using u128 = unsigned __int128;

constexpr uint64_t kL[4] = {0x5812631a5cf5d3edULL, 0x14def9dea2f79cd6ULL, 0, 0x1000000000000000ULL};
// mu = floor(2^512 / L).
constexpr uint64_t kMu[5] = {0xed9ce5a30a2c131bULL, 0x2106215d086329a7ULL, 0xffffffffffffffebULL,
                             0xffffffffffffffffULL, 0xfULL};

uint64_t Load64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// r = x mod L for x < 2^512 given as 8 words (Handbook of Applied Cryptography 14.42, b = 2^64,
// k = 4).
void BarrettReduce(uint8_t out[32], const uint64_t x[8]) {
  // q3 = floor(floor(x / b^3) * mu / b^5).
  uint64_t q2[10] = {};
  for (int i = 0; i < 5; ++i) {
    uint64_t carry = 0;
    for (int j = 0; j < 5; ++j) {
      const u128 t = u128{x[3 + i]} * kMu[j] + q2[i + j] + carry;
      q2[i + j] = static_cast<uint64_t>(t);
      carry = static_cast<uint64_t>(t >> 64);
    }
    q2[i + 5] = carry;
  }
  const uint64_t* q3 = q2 + 5;
  // r2 = q3 * L mod b^5.
  uint64_t r2[5] = {};
  for (int i = 0; i < 5; ++i) {
    uint64_t carry = 0;
    for (int j = 0; i + j < 5; ++j) {
      const uint64_t lj = j < 4 ? kL[j] : 0;
      const u128 t = u128{q3[i]} * lj + r2[i + j] + carry;
      r2[i + j] = static_cast<uint64_t>(t);
      carry = static_cast<uint64_t>(t >> 64);
    }
  }
  // r = x mod b^5 - r2 (mod b^5), below 3L.
  uint64_t r[5];
  uint64_t borrow = 0;
  for (int i = 0; i < 5; ++i) {
    const u128 t = u128{x[i]} - r2[i] - borrow;
    r[i] = static_cast<uint64_t>(t);
    borrow = static_cast<uint64_t>(t >> 64) & 1;
  }
  // Subtract L at most twice, keeping the difference only when it does not borrow.
  for (int round = 0; round < 2; ++round) {
    uint64_t d[5];
    borrow = 0;
    for (int i = 0; i < 5; ++i) {
      const uint64_t li = i < 4 ? kL[i] : 0;
      const u128 t = u128{r[i]} - li - borrow;
      d[i] = static_cast<uint64_t>(t);
      borrow = static_cast<uint64_t>(t >> 64) & 1;
    }
    const uint64_t keep = 0 - borrow;  // all ones when r < L
    for (int i = 0; i < 5; ++i) r[i] = (r[i] & keep) | (d[i] & ~keep);
    SecureWipe(d, sizeof d);
  }
  for (int i = 0; i < 4; ++i) {
    for (int b = 0; b < 8; ++b) out[8 * i + b] = static_cast<uint8_t>(r[i] >> (8 * b));
  }
  SecureWipe(q2, sizeof q2);
  SecureWipe(r2, sizeof r2);
  SecureWipe(r, sizeof r);
}

}  // namespace

void ScReduce(uint8_t out[32], const uint8_t s[64]) {
  uint64_t x[8];
  for (int i = 0; i < 8; ++i) x[i] = Load64(s + 8 * i);
  BarrettReduce(out, x);
  SecureWipe(x, sizeof x);
}

void ScMulAdd(uint8_t out[32], const uint8_t a[32], const uint8_t b[32], const uint8_t c[32]) {
  uint64_t aw[4], bw[4];
  uint64_t x[8] = {};
  for (int i = 0; i < 4; ++i) {
    aw[i] = Load64(a + 8 * i);
    bw[i] = Load64(b + 8 * i);
    x[i] = Load64(c + 8 * i);
  }
  // x = c + a * b, below 2^512.
  for (int i = 0; i < 4; ++i) {
    uint64_t carry = 0;
    for (int j = 0; j < 4; ++j) {
      const u128 t = u128{aw[i]} * bw[j] + x[i + j] + carry;
      x[i + j] = static_cast<uint64_t>(t);
      carry = static_cast<uint64_t>(t >> 64);
    }
    x[i + 4] = carry;  // untouched so far
  }
  BarrettReduce(out, x);
  SecureWipe(aw, sizeof aw);
  SecureWipe(bw, sizeof bw);
  SecureWipe(x, sizeof x);
}

bool ScIsCanonical(const uint8_t s[32]) {
  for (int i = 3; i >= 0; --i) {
    const uint64_t w = Load64(s + 8 * i);
    if (w != kL[i]) return w < kL[i];
  }
  return false;
}

}  // namespace ssh::curve25519
