#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kest::test {

using Bytes = std::vector<uint8_t>;

// Bytes of a hexadecimal text (blanks and colons ignored).
Bytes FromHex(std::string_view hex);
// Lower-case hexadecimal of the bytes.
std::string ToHex(const uint8_t* data, size_t len);
inline std::string ToHex(const Bytes& b) { return ToHex(b.data(), b.size()); }
// The whole content of a file (empty when it cannot be read).
std::string ReadFile(const std::filesystem::path& path);
// `n` random bytes from OpenSSL's generator.
Bytes RandomBytes(size_t n);

}  // namespace kest::test
