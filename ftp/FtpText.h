#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Text helpers of the FTP session: the session's code page, client text in replies and log
// lines, and the pieces of a command line.
namespace ftp {

// Longest command argument a handler works on, in bytes.
inline constexpr size_t kMaxArgument = 256;

// Narrow protocol text in the system code page to the program's UTF-8 text, and back. A plain
// ASCII locale counts as UTF-8. Bytes that do not convert are kept when they are valid UTF-8,
// else taken as ISO 8859-1.
[[nodiscard]] std::string AnsiToText(std::string_view narrow);
[[nodiscard]] std::string TextToAnsi(std::string_view text);

// Client text made safe for one reply or log line: every control character (below 32, and
// 127) becomes "?".
[[nodiscard]] std::string NeutralizeClientText(std::string_view text);

// A folder name inside a quoted reply ("257 \"...\""): every quote doubled, a CR sent as CR NUL
// and every other control character as "?", so a name never ends the reply line.
[[nodiscard]] std::string QuoteReplyPath(std::string_view path);

// The `index`-th piece (0 = the command word) of a line split at blanks: leading blanks are
// skipped and a run of blanks counts as one. At most `max` bytes; empty when there is none.
[[nodiscard]] std::string LinePiece(std::string_view line, size_t index, size_t max = kMaxArgument);

// Everything after the first blank of the line (the one that ends the command word), further
// blanks included; empty when the line has no blank.
[[nodiscard]] std::string_view RestOfLine(std::string_view line);

// ASCII upper-case copy.
[[nodiscard]] std::string UpperAscii(std::string_view text);
[[nodiscard]] bool EqualsNoCase(std::string_view a, std::string_view b);

}  // namespace ftp
