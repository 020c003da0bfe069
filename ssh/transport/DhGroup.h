#pragma once

#include <memory>

#include "ssh/transport/OpenSslTypes.h"

namespace ssh {

// A Diffie-Hellman group (prime p, generator g) with this side's private and public values.
struct CDhGroup {
  BignumPtr p;
  BignumPtr g;
  BignumPtr priv;  // secret; cleared when freed
  BignumPtr pub;
};

// A group from hexadecimal generator and modulus texts; null when either is not hexadecimal.
[[nodiscard]] std::unique_ptr<CDhGroup> DhNewGroup(const char* generatorHex, const char* modulusHex);

// Makes the private value (2 x `need` random bits, top bit set) and the public value g^x mod p,
// retrying while the public value is not valid (at most 11 checks; a twelfth pair is kept
// unchecked). Does nothing when the group has no prime or the prime has fewer than 2 x `need`
// bits. False when the big-number library fails.
bool DhGenKey(CDhGroup& group, int need);

// 1 when `pub` is a valid public value for the group (not negative, more than one bit set, below
// p - 1), else 0.
[[nodiscard]] int DhPubIsValid(const CDhGroup& group, const BIGNUM* pub);

}  // namespace ssh
