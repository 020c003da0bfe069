#pragma once

// Points of the Edwards curve -x^2 + y^2 = 1 + d x^2 y^2 behind Ed25519, in the usual
// coordinate systems: projective (X:Y:Z), extended (X:Y:Z:T, x = X/Z, y = Y/Z, xy = T/Z),
// completed ((X:Z), (Y:T)), and the cached forms used as addends.

#include <cstdint>

#include "ssh/transport/Curve25519Field.h"

namespace ssh::curve25519 {

struct GeP2 {
  Fe X, Y, Z;
};
struct GeP3 {
  Fe X, Y, Z, T;
};
struct GeP1P1 {
  Fe X, Y, Z, T;
};
// An affine point as (y + x, y - x, 2dxy).
struct GePrecomp {
  Fe yplusx, yminusx, xy2d;
};
// An extended point as (Y + X, Y - X, Z, 2dT).
struct GeCached {
  Fe YplusX, YminusX, Z, T2d;
};

inline constexpr GeP3 kGeIdentity{kFeZero, kFeOne, kFeOne, kFeZero};
inline constexpr GePrecomp kGePrecompIdentity{kFeOne, kFeOne, kFeZero};

constexpr GeP2 GeToP2(const GeP1P1& p) {
  return GeP2{FeMul(p.X, p.T), FeMul(p.Y, p.Z), FeMul(p.Z, p.T)};
}

constexpr GeP3 GeToP3(const GeP1P1& p) {
  return GeP3{FeMul(p.X, p.T), FeMul(p.Y, p.Z), FeMul(p.Z, p.T), FeMul(p.X, p.Y)};
}

constexpr GeCached GeToCached(const GeP3& p) {
  return GeCached{FeAdd(p.Y, p.X), FeSub(p.Y, p.X), p.Z, FeMul(p.T, kFeD2)};
}

constexpr GeP1P1 GeDouble(const GeP2& p) {
  GeP1P1 r{};
  r.X = FeSquare(p.X);
  r.Z = FeSquare(p.Y);
  r.T = FeSquare2(p.Z);
  const Fe t0 = FeSquare(FeAdd(p.X, p.Y));
  r.Y = FeAdd(r.Z, r.X);
  r.Z = FeSub(r.Z, r.X);
  r.X = FeSub(t0, r.Y);
  r.T = FeSub(r.T, r.Z);
  return r;
}

constexpr GeP1P1 GeDouble(const GeP3& p) { return GeDouble(GeP2{p.X, p.Y, p.Z}); }

// p + q (q cached), or p - q when `subtract`.
constexpr GeP1P1 GeAdd(const GeP3& p, const GeCached& q, bool subtract = false) {
  const Fe a = FeMul(FeAdd(p.Y, p.X), subtract ? q.YminusX : q.YplusX);
  const Fe b = FeMul(FeSub(p.Y, p.X), subtract ? q.YplusX : q.YminusX);
  const Fe c = FeMul(q.T2d, p.T);
  const Fe zz = FeMul(p.Z, q.Z);
  const Fe d = FeAdd(zz, zz);
  return GeP1P1{FeSub(a, b), FeAdd(a, b), subtract ? FeSub(d, c) : FeAdd(d, c),
                subtract ? FeAdd(d, c) : FeSub(d, c)};
}

// p + q (q affine precomputed), or p - q when `subtract`.
constexpr GeP1P1 GeMixedAdd(const GeP3& p, const GePrecomp& q, bool subtract = false) {
  const Fe a = FeMul(FeAdd(p.Y, p.X), subtract ? q.yminusx : q.yplusx);
  const Fe b = FeMul(FeSub(p.Y, p.X), subtract ? q.yplusx : q.yminusx);
  const Fe c = FeMul(q.xy2d, p.T);
  const Fe d = FeAdd(p.Z, p.Z);
  return GeP1P1{FeSub(a, b), FeAdd(a, b), subtract ? FeSub(d, c) : FeAdd(d, c),
                subtract ? FeAdd(d, c) : FeSub(d, c)};
}

// The base point B (y = 4/5, x even).
inline constexpr GeP3 kGeBase{
    Fe{{0x62d608f25d51a, 0x412a4b4f6592a, 0x75b7171a4b31d, 0x1ff60527118fe, 0x216936d3cd6e5}},
    Fe{{0x6666666666658, 0x4cccccccccccc, 0x1999999999999, 0x3333333333333, 0x6666666666666}},
    kFeOne,
    Fe{{0x68ab3a5b7dda3, 0xeea2a5eadbb, 0x2af8df483c27e, 0x332b375274732, 0x67875f0fd78b7}}};

// 32-byte encoding: y with the sign of x in bit 255.
void GeToBytes(uint8_t s[32], const GeP2& p);
// Decodes an encoded point and returns its negation -A; false when the bytes are not a point
// (y not below p, no square root, or x = 0 with the sign bit set). Variable time.
[[nodiscard]] bool GeFromBytesNegate(GeP3& r, const uint8_t s[32]);
// [a]B for a 32-byte little-endian scalar a (top bit clear), in constant time.
GeP3 GeScalarMultBase(const uint8_t a[32]);
// [a]A + [b]B, variable time (public data only).
GeP2 GeDoubleScalarMultVartime(const uint8_t a[32], const GeP3& A, const uint8_t b[32]);

}  // namespace ssh::curve25519
