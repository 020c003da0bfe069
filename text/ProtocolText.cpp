#include "text/ProtocolText.h"

#include <algorithm>
#include <optional>

#include "text/TextConvert.h"

namespace {

// The code page of protocol text: the system's, with a plain ASCII locale read as UTF-8.
int SessionCodePageMode() {
  const std::string charset = SystemCodePage();
  const bool ascii =
      charset == "ANSI_X3.4-1968" || charset == "ASCII" || charset == "US-ASCII" || charset.empty();
  return ascii ? kCharsetUtf8 : kCharsetSystem;
}

// Client text in the charset mode, else in the system code page; nullopt when neither reads it.
std::optional<std::string> ReadClientText(std::string_view narrow, int charsetMode) {
  if (charsetMode != 0) {
    if (std::optional<std::string> text = ConvertToUtf8(narrow, charsetMode)) return text;
  }
  return ConvertToUtf8(narrow, SessionCodePageMode());
}

// Text no code page of the session reads: kept when it is valid UTF-8, else ISO 8859-1.
std::string UnreadText(std::string_view narrow) {
  if (IsValidUtf8(narrow)) return std::string(narrow);
  return Latin1ToUtf8(narrow);
}

}  // namespace

std::string AnsiToText(std::string_view narrow) {
  return ClientToText(narrow, 0);
}

std::string TextToAnsi(std::string_view text) {
  if (std::optional<std::string> narrow = ConvertToNarrow(text, SessionCodePageMode())) {
    return *narrow;
  }
  return std::string(text);
}

std::string ClientToText(std::string_view narrow, int charsetMode) {
  if (std::optional<std::string> text = ReadClientText(narrow, charsetMode)) return *text;
  return UnreadText(narrow);
}

std::string ClientNameToText(std::string_view narrow, int charsetMode) {
  if (std::optional<std::string> text = ReadClientText(narrow, charsetMode)) return *text;
  return std::string(narrow);
}

std::string TextToClient(std::string_view text, int charsetMode) {
  if (charsetMode != 0) {
    if (std::optional<std::string> narrow = ConvertToNarrow(text, charsetMode)) return *narrow;
  }
  return TextToAnsi(text);
}

bool IsClientControl(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 32 || byte == 127;
}

std::string NeutralizeClientText(std::string_view text) {
  std::string safe(text);
  std::replace_if(safe.begin(), safe.end(), IsClientControl, '?');
  return safe;
}

std::string UpperAscii(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return UpperAscii(a) == UpperAscii(b);
}
