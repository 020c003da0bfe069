#pragma once

#include <cstddef>
#include <cstdint>

namespace ssh {

// Standard base64 (RFC 4648, "=" padding, no line breaks) of `len` bytes into `out`, followed by
// a NUL. Returns the number of characters written, or -1 when the text and its NUL do not fit in
// `outSize` bytes (characters already written stay).
[[nodiscard]] int Base64Encode(const uint8_t* bytes, size_t len, char* out, size_t outSize);

}  // namespace ssh
