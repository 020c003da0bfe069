#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "text/ProtocolText.h"

// Text helpers of the FTP session: quoted reply paths and the pieces of a command line.
namespace ftp {

// Longest command argument a handler works on, in bytes.
inline constexpr size_t kMaxArgument = 256;

// A folder name inside a quoted reply ("257 \"...\""): every quote doubled, a CR sent as CR NUL
// and every other control character as "?", so a name never ends the reply line.
[[nodiscard]] std::string QuoteReplyPath(std::string_view path);

// The `index`-th piece (0 = the command word) of a line split at blanks: leading blanks are
// skipped and a run of blanks counts as one. At most `max` bytes; empty when there is none.
[[nodiscard]] std::string LinePiece(std::string_view line, size_t index, size_t max = kMaxArgument);

// Everything after the first blank of the line (the one that ends the command word), further
// blanks included; empty when the line has no blank.
[[nodiscard]] std::string_view RestOfLine(std::string_view line);

}  // namespace ftp
