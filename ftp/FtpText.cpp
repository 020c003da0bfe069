#include "ftp/FtpText.h"

#include <algorithm>
#include <optional>

#include "common/TextConvert.h"

namespace ftp {

namespace {

// The code page of protocol text: the system's, with a plain ASCII locale read as UTF-8.
int SessionCodePageMode() {
  const std::string charset = SystemCodePage();
  const bool ascii = charset == "ANSI_X3.4-1968" || charset == "ASCII" || charset == "US-ASCII" ||
                     charset.empty();
  return ascii ? kCharsetUtf8 : kCharsetSystem;
}

bool IsControl(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 32 || byte == 127;
}

}  // namespace

std::string AnsiToText(std::string_view narrow) {
  if (std::optional<std::string> text = ConvertToWide(narrow, SessionCodePageMode())) return *text;
  if (IsValidUtf8(narrow)) return std::string(narrow);
  return Latin1ToUtf8(narrow);
}

std::string TextToAnsi(std::string_view text) {
  if (std::optional<std::string> narrow = ConvertToNarrow(text, SessionCodePageMode())) {
    return *narrow;
  }
  return std::string(text);
}

std::string NeutralizeClientText(std::string_view text) {
  std::string safe(text);
  std::replace_if(safe.begin(), safe.end(), IsControl, '?');
  return safe;
}

std::string QuoteReplyPath(std::string_view path) {
  std::string quoted;
  quoted.reserve(path.size() + 8);
  for (const char c : path) {
    if (c == '"') {
      quoted += "\"\"";
    } else if (c == '\r') {
      quoted += '\r';
      quoted += '\0';
    } else if (IsControl(c)) {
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
    const size_t end = std::min(line.find(' ', at), line.size());
    if (piece == index) return std::string(line.substr(at, std::min(end - at, max)));
    at = end;
  }
}

std::string_view RestOfLine(std::string_view line) {
  const size_t blank = line.find(' ');
  return blank == std::string_view::npos ? std::string_view{} : line.substr(blank + 1);
}

std::string UpperAscii(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

bool EqualsNoCase(std::string_view a, std::string_view b) { return UpperAscii(a) == UpperAscii(b); }

}  // namespace ftp
