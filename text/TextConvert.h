#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Text inside the program is UTF-8. Narrow protocol text is converted at the edge with a charset
// mode: 1 UTF-8; 2 UTF-8, converted once more with the system code page when the narrow side holds
// "?"; 3 the system code page; 4 the system code page, converted once more with UTF-8 when the
// narrow side holds "?"; 11 and above that code page number; every other value the system code
// page. The system code page is the character set of the process locale (LC_ALL, LC_CTYPE, LANG).

inline constexpr int kCharsetUtf8 = 1;
inline constexpr int kCharsetUtf8ThenSystem = 2;
inline constexpr int kCharsetSystem = 3;
inline constexpr int kCharsetSystemThenUtf8 = 4;

// Narrow text to UTF-8. Fails (nullopt) on a byte sequence that is invalid in the code page.
[[nodiscard]] std::optional<std::string> ConvertToUtf8(std::string_view narrow, int mode);

// UTF-8 to narrow text. With UTF-8 it fails on invalid input; other code pages put "?" for what
// they cannot map. Fails when the code page is unknown.
[[nodiscard]] std::optional<std::string> ConvertToNarrow(std::string_view text, int mode);

// The same into a bounded result: cut to bufferBytes - 1 bytes. On failure `out` is empty.
[[nodiscard]] bool ConvertToNarrowBuf(std::string_view text, std::string& out, size_t bufferBytes,
                                      int mode);

// The same into a bounded result: cut to bufferChars - 1 characters, never inside a character.
[[nodiscard]] bool ConvertToUtf8Buf(std::string_view narrow, std::string& out, size_t bufferChars,
                                    int mode);

// Character set name of the process locale, as iconv knows it (e.g. "UTF-8", "ANSI_X3.4-1968").
[[nodiscard]] std::string SystemCodePage();

// Strict UTF-8 check: no overlong forms, surrogates, values above U+10FFFF or cut sequences.
[[nodiscard]] bool IsValidUtf8(std::string_view text);

// Number of characters of valid UTF-8 text (bytes that do not continue a sequence).
[[nodiscard]] size_t Utf8Length(std::string_view text);

// ISO 8859-1 bytes to UTF-8; every byte is the character of the same code.
[[nodiscard]] std::string Latin1ToUtf8(std::string_view bytes);

// UTF-8 to ISO 8859-1 bytes. False (and `out` empty) for invalid UTF-8 or a character above U+00FF.
[[nodiscard]] bool Utf8ToLatin1(std::string_view text, std::string& out);
