#pragma once

#include <openssl/ec.h>

namespace ssh {

// 0 when `point` is an acceptable public point of `group`, -1 otherwise: a prime-field group, not
// the point at infinity, coordinates with more bits than half the order's and below order - 1,
// and order x point at infinity.
[[nodiscard]] int EcValidatePublic(const EC_GROUP* group, const EC_POINT* point);

}  // namespace ssh
