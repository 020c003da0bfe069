/*
 * Escapes paths for quoted replies and cuts command lines into pieces at blanks; tabs do not
 * separate pieces.
 */
#include "ftp/FtpText.h"

#include <algorithm>

namespace ftp {

std::string QuoteReplyPath(std::string_view path) {
  std::string quoted;
  quoted.reserve(path.size() + 8);
  for (const char c : path) {
    if (c == '"') {
      quoted += "\"\"";
    } else if (c == '\r') {
      quoted += '\r';
      // The result can hold a NUL inside, so it has to be sent by its length, not as a C string.
      quoted += '\0';
    } else if (IsClientControl(c)) {
      quoted += '?';
    } else {
      quoted += c;
    }
  }
  return quoted;
}

std::string LinePiece(std::string_view line, size_t index, size_t max) {
  size_t at = 0;
  for (size_t piece = 0;; ++piece) {
    at = line.find_first_not_of(' ', at);
    if (at == std::string_view::npos) return {};
    // The last piece has no blank after it; the clamp to the line's size lets the next search end
    // the loop.
    const size_t end = std::min(line.find(' ', at), line.size());
    if (piece == index) return std::string(line.substr(at, std::min(end - at, max)));
    at = end;
  }
}

std::string_view RestOfLine(std::string_view line) {
  const size_t blank = line.find(' ');
  return blank == std::string_view::npos ? std::string_view{} : line.substr(blank + 1);
}

}  // namespace ftp
