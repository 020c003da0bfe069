#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Checks of what the dialogs store: a text is never cut or changed, a number box holds a number.

// Empty when `text` (UTF-8) fits a record text of at most `maxChars` characters, holds no
// character above U+00FF and no line break; otherwise the message naming `field`.
[[nodiscard]] std::string CheckFieldText(std::string_view field, std::string_view text,
                                         size_t maxChars);

// The value of a number box: decimal digits, with `negative` also a leading "-"; an empty box
// reads 0. nullopt for other text or a value outside [minimum, maximum].
[[nodiscard]] std::optional<int64_t> ParseNumberText(std::string_view text, bool negative,
                                                     int64_t minimum, int64_t maximum);

// The message for a number box that does not hold a number.
[[nodiscard]] std::string NumberMessage(std::string_view field);
