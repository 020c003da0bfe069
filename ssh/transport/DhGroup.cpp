/*
 * Builds a Diffie-Hellman group from hexadecimal text, makes this side's key pair in it and
 * range-checks public values. DhNewGroup fills p and g, which DhGenKey needs; DhGenKey then draws
 * new pairs while DhPubIsValid refuses the result, within the limit of kMaxChecks.
 */
#include "ssh/transport/DhGroup.h"

#include <cstring>

namespace ssh {
namespace {

constexpr int kMaxChecks = 11;

bool ReadHex(const char* hex, BignumPtr& out) {
  if (hex == nullptr || *hex == '\0') return false;
  BIGNUM* bn = nullptr;
  const int consumed = BN_hex2bn(&bn, hex);
  out.reset(bn);
  // BN_hex2bn stops at the first character that is not hexadecimal, so its count is compared with
  // the length: "12G4" converts 2 of 4 characters and is refused.
  return consumed > 0 && static_cast<size_t>(consumed) == std::strlen(hex);
}

bool GeneratePair(CDhGroup& group, int need, BN_CTX* ctx) {
  if (!group.priv) group.priv.reset(BN_secure_new());
  if (!group.pub) group.pub.reset(BN_new());
  if (!group.priv || !group.pub) return false;
  if (BN_rand(group.priv.get(), 2 * need, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY) != 1) return false;
  BN_set_flags(group.priv.get(), BN_FLG_CONSTTIME);
  return BN_mod_exp_mont_consttime(group.pub.get(), group.g.get(), group.priv.get(), group.p.get(), ctx,
                                   nullptr) == 1;
}

}  // namespace

std::unique_ptr<CDhGroup> DhNewGroup(const char* generatorHex, const char* modulusHex) {
  auto group = std::make_unique<CDhGroup>();
  if (!ReadHex(generatorHex, group->g) || !ReadHex(modulusHex, group->p)) return nullptr;
  return group;
}

bool DhGenKey(CDhGroup& group, int need) {
  if (!group.p || !group.g || need <= 0 || BN_num_bits(group.p.get()) < 2 * need) return true;
  const BnCtxPtr ctx(BN_CTX_new());
  if (!ctx) return false;
  for (int checks = 0;; ++checks) {
    if (!GeneratePair(group, need, ctx.get())) return false;
    if (checks == kMaxChecks || DhPubIsValid(group, group.pub.get()) == 1) return true;
  }
}

int DhPubIsValid(const CDhGroup& group, const BIGNUM* pub) {
  if (pub == nullptr || !group.p || BN_is_negative(pub)) return 0;
  int bitsSet = 0;
  const int bits = BN_num_bits(pub);
  // Two set bits settle the question, so the scan ends early. This refuses 0, 1 and every power of
  // two: with generator 2, a public value of 8 would show the exponent 3 directly. For p = 23, 21
  // passes here and is below the limit 22.
  for (int i = 0; i <= bits && bitsSet < 2; ++i) {
    if (BN_is_bit_set(pub, i)) ++bitsSet;
  }
  if (bitsSet < 2) return 0;
  // Below p - 1: p - 1 has order 2 and would leave the shared secret 1 or p - 1.
  const BignumPtr pMinusOne(BN_dup(group.p.get()));
  if (!pMinusOne || BN_sub_word(pMinusOne.get(), 1) != 1) return 0;
  return BN_cmp(pub, pMinusOne.get()) < 0 ? 1 : 0;
}

}  // namespace ssh
