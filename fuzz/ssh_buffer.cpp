// The wire buffer's readers: the first input byte chooses how many bytes are wire data (four
// per unit), the bytes after them choose the reads, one per byte.
#include <cstddef>
#include <cstdint>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include "ssh/transport/CSSHBuffer.h"

namespace {

// The groups are created on the first call and shared by all later ones, so a caller must not free
// what it gets.
const EC_GROUP* Group(uint8_t choice) {
  static EC_GROUP* const groups[3] = {EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1),
                                      EC_GROUP_new_by_curve_name(NID_secp384r1),
                                      EC_GROUP_new_by_curve_name(NID_secp521r1)};
  return groups[choice % 3];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // Capped at the bytes present. With data[0] = 3 and size 20, 12 bytes are wire data and the 7
  // from index 13 choose reads; with size 9, all 8 are wire data and no read follows.
  const size_t wire = size - 1 < data[0] * 4u ? size - 1 : data[0] * 4u;
  ssh::CSSHBuffer buffer;
  buffer.Append(data + 1, static_cast<uint32_t>(wire));
  BIGNUM* number = BN_new();
  for (size_t i = 1 + wire; i < size; ++i) {
    // The remainder picks the read and, for two cases, the quotient is its argument: byte 11 reads
    // a point on groups[1], byte 20 consumes 2 bytes.
    switch (data[i] % 7) {
      case 0:
        (void)buffer.GetByte();
        break;
      case 1:
        (void)buffer.GetInt();
        break;
      case 2: {
        uint32_t length = 0;
        const ssh::SecureBytes text = buffer.GetString(&length);
        (void)text;
        break;
      }
      case 3:
        (void)buffer.GetBignum(number);
        break;
      case 4: {
        const EC_GROUP* group = Group(data[i] / 7);
        // A point is tied to its group, so each read makes its own and frees it whatever
        // GetECPoint returned.
        EC_POINT* point = EC_POINT_new(group);
        (void)buffer.GetECPoint(group, point);
        EC_POINT_free(point);
        break;
      }
      case 5:
        (void)buffer.GetLine();
        break;
      default:
        buffer.Consume(data[i] / 7);
        break;
    }
  }
  BN_free(number);
  return 0;
}
