#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace ssh {

// The largest public key file a user may have.
inline constexpr size_t kMaxUserKeyFile = 1024 * 1024;

// Whether a user's public key file lists the key blob: one-line keys ("type base64 [comment]",
// blank and "#" lines skipped) and RFC 4716 blocks with their header lines.
[[nodiscard]] bool KeyFileLists(std::string_view text, std::span<const uint8_t> blob);

// The whole file, or false when it cannot be read or is larger than kMaxUserKeyFile.
[[nodiscard]] bool ReadUserKeyFile(const std::string& path, std::string& text);

}  // namespace ssh
