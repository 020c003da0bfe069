#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Text rules of the web interface: request paths in and out of URL form, HTML escaping, header
// lines and HTTP dates.
namespace web {

// Decodes every %XX escape of a request path (RFC 3986). False for a malformed escape, a NUL or
// other control character (sent raw or escaped), an escaped "/" and any "\" (a folder separator
// to the path mapping), which would change where the path leads.
[[nodiscard]] bool DecodeRequestPath(std::string_view raw, std::string& out);

// A client path in the form a link or a Location header carries: every byte other than the
// unreserved characters and "/" as %XX.
[[nodiscard]] std::string EncodeUrlPath(std::string_view path);

// Text for an HTML page or attribute: &, <, >, " and ' as character references.
[[nodiscard]] std::string HtmlEscape(std::string_view text);

// True when the line holds a character a request line or header line may not: a CR (the line
// end is taken off before), a NUL or another control character except the tab, or DEL.
[[nodiscard]] bool HasForbiddenLineChars(std::string_view line);

// The value of a header line when its name is exactly `name` (any case) followed by ":", with
// the blanks and tabs around it removed; nullopt for any other line.
[[nodiscard]] std::optional<std::string_view> HeaderValue(std::string_view line,
                                                          std::string_view name);

// An HTTP date (RFC 9110 IMF-fixdate) of seconds since 1970: "Tue, 05 Mar 2024 09:03:07 GMT".
[[nodiscard]] std::string FormatHttpDate(int64_t seconds);
// The HTTP date of the current time.
[[nodiscard]] std::string FormatHttpDateNow();

// The value of a hexadecimal digit (any case); -1 for any other character.
[[nodiscard]] int HexDigitValue(char c);

// A decimal 64-bit count without sign or blanks; nullopt for anything else or an overflow.
[[nodiscard]] std::optional<int64_t> ParseDecimalCount(std::string_view text);

// What a Range header asks of a file of `size` bytes.
enum class ByteRange { kWhole, kPart, kUnsatisfiable };
// A single byte range (RFC 9110 "bytes=first-last", "first-" or "-suffix") gives kPart with
// `start` and `length`, or kUnsatisfiable when it lies beyond the file. Anything else (several
// ranges, another unit, a malformed value) is ignored: kWhole.
[[nodiscard]] ByteRange ParseByteRange(std::string_view value, int64_t size, int64_t& start,
                                       int64_t& length);

}  // namespace web
