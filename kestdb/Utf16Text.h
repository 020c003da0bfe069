#pragma once

#include <string>
#include <string_view>

// Strict UTF-8 to UTF-16 (the ODBC wide character form). False, `out` empty, for invalid
// UTF-8: overlong forms, surrogates, values above U+10FFFF or a cut sequence.
[[nodiscard]] bool Utf8ToUtf16(std::string_view text, std::u16string& out);
