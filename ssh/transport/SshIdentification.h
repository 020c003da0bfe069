#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ssh {

// The longest identification line, its CR LF included (RFC 4253 section 4.2).
inline constexpr size_t kMaxIdentificationLine = 255;

// The server's identification without CR LF: "SSH-2.0" followed by the version suffix, which is
// cut before its third "." when it has more than three "."-separated parts.
[[nodiscard]] std::string ServerIdentification(std::string_view versionSuffix);

// True when the line begins with "SSH-<digits>.<digits>", with the two numbers.
[[nodiscard]] bool ParseIdentificationVersion(std::string_view line, int& major, int& minor);

// The protocol versions the server speaks: 2.x, and 1.99 (a client that also speaks 2.0).
[[nodiscard]] bool IsSupportedProtocolVersion(int major, int minor);

}  // namespace ssh
