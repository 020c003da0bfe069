/*
 * Encodes three bytes at a time into four characters, checking the room left before each group and
 * again before the NUL.
 */
#include "ssh/transport/Base64Encode.h"

namespace ssh {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

int Base64Encode(const uint8_t* bytes, size_t len, char* out, size_t outSize) {
  size_t written = 0;
  for (size_t i = 0; i < len; i += 3) {
    if (outSize < written + 4) return -1;
    // Missing bytes count as zero and show as "=": the single byte 0x4D gives "TQ==".
    const size_t left = len - i;
    const uint32_t b0 = bytes[i];
    const uint32_t b1 = left > 1 ? bytes[i + 1] : 0;
    const uint32_t b2 = left > 2 ? bytes[i + 2] : 0;
    const uint32_t group = (b0 << 16) | (b1 << 8) | b2;
    out[written++] = kAlphabet[(group >> 18) & 0x3F];
    out[written++] = kAlphabet[(group >> 12) & 0x3F];
    out[written++] = left > 1 ? kAlphabet[(group >> 6) & 0x3F] : '=';
    out[written++] = left > 2 ? kAlphabet[group & 0x3F] : '=';
  }
  // Even empty input needs one byte, for the NUL.
  if (outSize < written + 1) return -1;
  out[written] = '\0';
  return static_cast<int>(written);
}

}  // namespace ssh
