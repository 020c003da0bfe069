/*
 * Encodes, decodes and multiplies curve points for the signature code. Two multiplication routes
 * share the tables: GeScalarMultBase reads them through Select in constant time, so it suits
 * secret scalars, while GeDoubleScalarMultVartime branches on its digits and may see public values
 * only. Each doubling or addition yields the completed form, which goes to GeP3 when an addition
 * follows, since additions need T, and to the cheaper GeP2 when a doubling follows.
 */
#include "ssh/transport/Ed25519Group.h"

namespace ssh::curve25519 {
namespace {

// Multiples of the base point, made by the compiler: kTables.base[i][j] = (j + 1) 256^i B and
// kTables.odd[j] = (2j + 1) B, all affine.
struct BaseTables {
  GePrecomp base[32][8];
  GePrecomp odd[8];
};

constexpr GePrecomp ToPrecomp(const Fe& x, const Fe& y) {
  return GePrecomp{FeNormalize(FeAdd(y, x)), FeNormalize(FeSub(y, x)),
                   FeNormalize(FeMul(FeMul(x, y), kFeD2))};
}

constexpr BaseTables MakeBaseTables() {
  constexpr int kCount = 32 * 8 + 8;
  GeP3 points[kCount] = {};
  GeP3 row = kGeBase;
  for (int i = 0; i < 32; ++i) {
    const GeCached step = GeToCached(row);
    GeP3 q = row;
    for (int j = 0; j < 8; ++j) {
      points[8 * i + j] = q;
      q = GeToP3(GeAdd(q, step));
    }
    for (int k = 0; k < 8; ++k) row = GeToP3(GeDouble(row));
  }
  const GeCached twoB = GeToCached(GeToP3(GeDouble(kGeBase)));
  GeP3 q = kGeBase;
  for (int j = 0; j < 8; ++j) {
    points[256 + j] = q;
    q = GeToP3(GeAdd(q, twoB));
  }
  // One inversion for all: prefix[k] = Z_0 ... Z_(k-1).
  Fe prefix[kCount] = {};
  Fe acc = kFeOne;
  for (int k = 0; k < kCount; ++k) {
    prefix[k] = acc;
    acc = FeMul(acc, points[k].Z);
  }
  Fe inv = FeInvert(acc);
  BaseTables tables{};
  // The descending order is required. At step k, inv is 1/(Z_0 ... Z_k); multiplying by prefix[k]
  // leaves 1/Z_k, and multiplying by Z_k drops that factor for the next step.
  for (int k = kCount - 1; k >= 0; --k) {
    const Fe zInv = FeMul(inv, prefix[k]);
    inv = FeMul(inv, points[k].Z);
    const GePrecomp p = ToPrecomp(FeMul(points[k].X, zInv), FeMul(points[k].Y, zInv));
    if (k < 256) {
      tables.base[k / 8][k % 8] = p;
    } else {
      tables.odd[k - 256] = p;
    }
  }
  return tables;
}

constexpr BaseTables kTables = MakeBaseTables();

uint64_t Equal(uint8_t b, uint8_t c) { return (static_cast<uint64_t>(b ^ c) - 1) >> 63; }

void PrecompCmov(GePrecomp& t, const GePrecomp& u, uint64_t flag) {
  FeCmov(t.yplusx, u.yplusx, flag);
  FeCmov(t.yminusx, u.yminusx, flag);
  FeCmov(t.xy2d, u.xy2d, flag);
}

// kTables.base[pos][|b| - 1], negated for b < 0, the identity for b = 0; constant time.
GePrecomp Select(int pos, int8_t b) {
  const uint64_t negative = static_cast<uint8_t>(b) >> 7;
  const int mask = -static_cast<int>(negative);
  // For b = -3 the mask is -1, so this is -3 + 6 = 3; for b >= 0 the mask is 0 and b is unchanged.
  // The loop below then goes through all eight entries, so the memory access does not reveal b.
  const auto babs = static_cast<uint8_t>(b - ((mask & b) * 2));
  GePrecomp t = kGePrecompIdentity;
  for (int j = 0; j < 8; ++j) PrecompCmov(t, kTables.base[pos][j], Equal(babs, static_cast<uint8_t>(j + 1)));
  const GePrecomp minus{t.yminusx, t.yplusx, FeNeg(t.xy2d)};
  PrecompCmov(t, minus, negative);
  return t;
}

// Signed sliding-window digits of a 256-bit scalar: odd values in -15..15 or 0.
void Slide(int8_t r[256], const uint8_t a[32]) {
  for (int i = 0; i < 256; ++i) r[i] = static_cast<int8_t>(1 & (a[i >> 3] >> (i & 7)));
  for (int i = 0; i < 256; ++i) {
    if (r[i] == 0) continue;
    for (int b = 1; b <= 6 && i + b < 256; ++b) {
      if (r[i + b] == 0) continue;
      // Folds a later bit into digit i. For 31, bits 0 to 3 merge into 15; bit 4 would exceed 15,
      // so the digit becomes 15 - 16 = -1 and a 1 is carried from position 4 into position 5: -1 +
      // 32 = 31.
      const int shifted = r[i + b] * (1 << b);
      if (r[i] + shifted <= 15) {
        r[i] = static_cast<int8_t>(r[i] + shifted);
        r[i + b] = 0;
      } else if (r[i] - shifted >= -15) {
        r[i] = static_cast<int8_t>(r[i] - shifted);
        for (int k = i + b; k < 256; ++k) {
          if (r[k] == 0) {
            r[k] = 1;
            break;
          }
          r[k] = 0;
        }
      } else {
        break;
      }
    }
  }
}

}  // namespace

void GeToBytes(uint8_t s[32], const GeP2& p) {
  const Fe recip = FeInvert(p.Z);
  const Fe x = FeMul(p.X, recip);
  const Fe y = FeMul(p.Y, recip);
  FeToBytes(s, y);
  s[31] ^= static_cast<uint8_t>(FeIsNegative(x) << 7);
}

bool GeFromBytesNegate(GeP3& r, const uint8_t s[32]) {
  const Fe y = FeFromBytes(s);
  uint8_t canonical[32];
  FeToBytes(canonical, y);
  for (int i = 0; i < 31; ++i) {
    if (canonical[i] != s[i]) return false;
  }
  if (canonical[31] != (s[31] & 0x7F)) return false;

  const Fe y2 = FeSquare(y);
  const Fe u = FeSub(y2, kFeOne);
  const Fe v = FeAdd(FeMul(y2, kFeD), kFeOne);
  const Fe v3 = FeMul(FeSquare(v), v);
  Fe x = FeMul(FeMul(FeSquare(v3), v), u);  // u v^7
  x = FeMul(FeMul(FePow22523(x), v3), u);   // u v^3 (u v^7)^((p-5)/8)
  const Fe vxx = FeMul(FeSquare(x), v);
  // x is right when v x^2 equals u. If it equals -u, multiplying x by the square root of -1 flips
  // the sign; if neither holds, u/v has no square root.
  if (FeIsNonZero(FeSub(vxx, u)) != 0) {
    if (FeIsNonZero(FeAdd(vxx, u)) != 0) return false;
    x = FeMul(x, kFeSqrtM1);
  }
  const uint64_t sign = s[31] >> 7;
  if (FeIsNonZero(x) == 0 && sign != 0) return false;
  // Negates when the signs match, not when they differ, because the result is -A.
  if (FeIsNegative(x) == sign) x = FeNeg(x);
  r = GeP3{x, y, kFeOne, FeMul(x, y)};
  return true;
}

GeP3 GeScalarMultBase(const uint8_t a[32]) {
  int8_t e[64];
  for (int i = 0; i < 32; ++i) {
    e[2 * i] = static_cast<int8_t>(a[i] & 15);
    e[2 * i + 1] = static_cast<int8_t>((a[i] >> 4) & 15);
  }
  // Digits in -8..8 (constant time: arithmetic shifts only).
  int8_t carry = 0;
  for (int i = 0; i < 63; ++i) {
    e[i] = static_cast<int8_t>(e[i] + carry);
    // A digit of 15 becomes -1 and adds 1 to the next, since 15 = 16 - 1; 8 becomes -8 and 7
    // stays. The top digit is not reduced: with the top bit of `a` clear it is at most 7 + 1 = 8,
    // the largest value Select can look up.
    carry = static_cast<int8_t>((e[i] + 8) >> 4);
    e[i] = static_cast<int8_t>(e[i] - carry * 16);
  }
  e[63] = static_cast<int8_t>(e[63] + carry);

  GeP3 h = kGeIdentity;
  // Odd digits carry an extra factor of 16 over their table row. They are summed first and the
  // four doublings supply that factor, so one row serves two digits.
  for (int i = 1; i < 64; i += 2) h = GeToP3(GeMixedAdd(h, Select(i / 2, e[i])));
  GeP2 p2 = GeToP2(GeDouble(h));
  p2 = GeToP2(GeDouble(p2));
  p2 = GeToP2(GeDouble(p2));
  h = GeToP3(GeDouble(p2));
  for (int i = 0; i < 64; i += 2) h = GeToP3(GeMixedAdd(h, Select(i / 2, e[i])));
  for (int8_t& digit : e) digit = 0;
  return h;
}

GeP2 GeDoubleScalarMultVartime(const uint8_t a[32], const GeP3& A, const uint8_t b[32]) {
  int8_t aslide[256];
  int8_t bslide[256];
  Slide(aslide, a);
  Slide(bslide, b);

  GeCached ai[8];  // A, 3A, ..., 15A
  ai[0] = GeToCached(A);
  const GeP3 a2 = GeToP3(GeDouble(A));
  for (int i = 0; i < 7; ++i) ai[i + 1] = GeToCached(GeToP3(GeAdd(a2, ai[i])));

  int i = 255;
  while (i >= 0 && aslide[i] == 0 && bslide[i] == 0) --i;
  GeP2 r{kFeZero, kFeOne, kFeOne};
  for (; i >= 0; --i) {
    GeP1P1 t = GeDouble(r);
    // Halving the odd digit gives its table index: 15 picks entry 7, which is 15A, and -3 picks
    // entry 1, which is 3A and is subtracted.
    if (aslide[i] != 0) t = GeAdd(GeToP3(t), ai[(aslide[i] > 0 ? aslide[i] : -aslide[i]) / 2], aslide[i] < 0);
    if (bslide[i] != 0) {
      t = GeMixedAdd(GeToP3(t), kTables.odd[(bslide[i] > 0 ? bslide[i] : -bslide[i]) / 2], bslide[i] < 0);
    }
    r = GeToP2(t);
  }
  return r;
}

}  // namespace ssh::curve25519
