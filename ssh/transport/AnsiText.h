#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ssh/transport/SecureBytes.h"

namespace ssh {

// Byte-exact text form of binary data: byte b becomes the character U+00bb (in UTF-8), so
// TextToBytes(BytesToText(x)) == x for every x.
[[nodiscard]] std::string BytesToText(std::span<const uint8_t> bytes);
// The inverse; nullopt for text that is not UTF-8 or holds a character above U+00FF.
[[nodiscard]] std::optional<SecureBytes> TextToBytes(std::string_view text);

// Narrow text in the thread's locale character set to the program's UTF-8, and back. A failed
// conversion gives nullopt (to UTF-8) or replaces each character the locale cannot show by "?".
[[nodiscard]] std::optional<std::string> AnsiToUtf8(std::string_view narrow);
[[nodiscard]] std::string Utf8ToAnsi(std::string_view text);

}  // namespace ssh
