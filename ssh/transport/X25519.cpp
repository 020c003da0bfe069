/*
 * Computes X25519 with a Montgomery ladder that does the same field operations in each of its 255
 * rounds and picks its operands by conditional swaps instead of branches.
 */
#include "ssh/transport/X25519.h"

#include "ssh/transport/Curve25519Field.h"
#include "ssh/transport/SecureBytes.h"

namespace ssh {

using namespace curve25519;

void X25519ScalarMult(uint8_t out[kX25519Len], const uint8_t scalar[kX25519Len],
                      const uint8_t point[kX25519Len]) {
  uint8_t e[32];
  for (int i = 0; i < 32; ++i) e[i] = scalar[i];
  // Clamping changes only the local copy, so the caller's scalar stays as it was.
  e[0] &= 248;
  e[31] &= 127;
  e[31] |= 64;

  const Fe x1 = FeFromBytes(point, true);
  Fe x2 = kFeOne, z2 = kFeZero, x3 = x1, z3 = kFeOne;
  uint64_t swap = 0;
  for (int t = 254; t >= 0; --t) {
    const uint64_t bit = (e[t >> 3] >> (t & 7)) & 1;
    // swap holds the previous bit, so one swap both undoes the last round's exchange and makes
    // this round's; equal neighbouring bits need none.
    swap ^= bit;
    FeCswap(x2, x3, swap);
    FeCswap(z2, z3, swap);
    swap = bit;

    const Fe a = FeAdd(x2, z2);
    const Fe aa = FeSquare(a);
    const Fe b = FeSub(x2, z2);
    const Fe bb = FeSquare(b);
    const Fe eDiff = FeSub(aa, bb);
    const Fe c = FeAdd(x3, z3);
    const Fe d = FeSub(x3, z3);
    const Fe da = FeMul(d, a);
    const Fe cb = FeMul(c, b);
    x3 = FeSquare(FeAdd(da, cb));
    z3 = FeMul(x1, FeSquare(FeSub(da, cb)));
    x2 = FeMul(aa, bb);
    z2 = FeMul(eDiff, FeAdd(aa, FeMulSmall(eDiff, 121665)));
  }
  FeCswap(x2, x3, swap);
  FeCswap(z2, z3, swap);
  FeToBytes(out, FeMul(x2, FeInvert(z2)));

  SecureWipe(e, sizeof e);
  SecureWipe(&x2, sizeof x2);
  SecureWipe(&z2, sizeof z2);
  SecureWipe(&x3, sizeof x3);
  SecureWipe(&z3, sizeof z3);
}

}  // namespace ssh
