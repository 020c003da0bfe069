#include "ssh/transport/Poly1305.h"

#include "ssh/transport/SecureBytes.h"

namespace ssh {
namespace {

// Radix 2^44: h and r as three limbs of 44, 44 and 42 bits.
using u128 = unsigned __int128;
constexpr uint64_t kMask44 = (uint64_t{1} << 44) - 1;
constexpr uint64_t kMask42 = (uint64_t{1} << 42) - 1;

uint64_t Load64Le(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

void Store64Le(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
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
    const uint64_t r0 = r[0], r1 = r[1], r2 = r[2];
    const uint64_t s1 = r1 * (5 << 2), s2 = r2 * (5 << 2);
    uint64_t h0 = h[0], h1 = h[1], h2 = h[2];
    for (; blocks > 0; --blocks, m += 16) {
      const uint64_t t0 = Load64Le(m), t1 = Load64Le(m + 8);
      h0 += t0 & kMask44;
      h1 += ((t0 >> 44) | (t1 << 20)) & kMask44;
      h2 += ((t1 >> 24) & kMask42) | hibit;
      u128 d0 = u128{h0} * r0 + u128{h1} * s2 + u128{h2} * s1;
      u128 d1 = u128{h0} * r1 + u128{h1} * r0 + u128{h2} * s2;
      u128 d2 = u128{h0} * r2 + u128{h1} * r1 + u128{h2} * r0;
      d1 += static_cast<uint64_t>(d0 >> 44);
      h0 = static_cast<uint64_t>(d0) & kMask44;
      d2 += static_cast<uint64_t>(d1 >> 44);
      h1 = static_cast<uint64_t>(d1) & kMask44;
      const uint64_t c = static_cast<uint64_t>(d2 >> 42);
      h2 = static_cast<uint64_t>(d2) & kMask42;
      h0 += c * 5;
      h1 += h0 >> 44;
      h0 &= kMask44;
    }
    h[0] = h0;
    h[1] = h1;
    h[2] = h2;
  }

  // (h + s) mod 2^128, with h fully reduced mod 2^130 - 5 in constant time.
  void Finish(const uint8_t* s, uint8_t* tag) {
    uint64_t h0 = h[0], h1 = h[1], h2 = h[2];
    uint64_t c = 0;
    for (int pass = 0; pass < 2; ++pass) {
      c = h1 >> 44;
      h1 &= kMask44;
      h2 += c;
      c = h2 >> 42;
      h2 &= kMask42;
      h0 += c * 5;
      c = h0 >> 44;
      h0 &= kMask44;
      h1 += c;
    }
    // g = h + 5 - 2^130; take g when it does not borrow.
    uint64_t g0 = h0 + 5;
    c = g0 >> 44;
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

}  // namespace

void Poly1305Auth(uint8_t tag[kPoly1305TagLen], const uint8_t* msg, size_t len,
                  const uint8_t key[kPoly1305KeyLen]) {
  Poly poly(key);
  const size_t whole = len / 16;
  poly.Blocks(msg, whole, uint64_t{1} << 40);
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
