/*
 * Decides whether a point may serve as a public key on a prime-field curve, making the cheap
 * rejections before the scalar multiplication. A failed allocation or library call also counts as
 * a refusal.
 */
#include "ssh/transport/EcValidatePublic.h"

#include <openssl/obj_mac.h>

#include "ssh/transport/OpenSslTypes.h"

namespace ssh {

int EcValidatePublic(const EC_GROUP* group, const EC_POINT* point) {
  if (group == nullptr || point == nullptr) return -1;
  if (EC_GROUP_get_field_type(group) != NID_X9_62_prime_field) return -1;
  if (EC_POINT_is_at_infinity(group, point) == 1) return -1;
  const BnCtxPtr ctx(BN_CTX_new());
  const BignumPtr x(BN_new());
  const BignumPtr y(BN_new());
  const BignumPtr orderMinusOne(BN_new());
  const EcPointPtr product(EC_POINT_new(group));
  const BIGNUM* order = EC_GROUP_get0_order(group);
  if (!ctx || !x || !y || !orderMinusOne || !product || order == nullptr) return -1;
  if (EC_POINT_get_affine_coordinates(group, point, x.get(), y.get(), ctx.get()) != 1) return -1;
  // For a 256-bit order half is 128, so each coordinate needs at least 129 bits.
  const int half = BN_num_bits(order) / 2;
  if (BN_num_bits(x.get()) <= half || BN_num_bits(y.get()) <= half) return -1;
  // With no generator scalar this computes order x point alone; reaching infinity shows that the
  // point's own order divides the group's.
  if (EC_POINT_mul(group, product.get(), nullptr, point, order, ctx.get()) != 1 ||
      EC_POINT_is_at_infinity(group, product.get()) != 1) {
    return -1;
  }
  if (BN_sub(orderMinusOne.get(), order, BN_value_one()) != 1) return -1;
  if (BN_cmp(x.get(), orderMinusOne.get()) >= 0 || BN_cmp(y.get(), orderMinusOne.get()) >= 0) return -1;
  return 0;
}

}  // namespace ssh
