/*
 * Edits UTF-8 text in place, working on bytes. The control-character functions share one scan that
 * turns a character limit into a byte length; the other edits search for byte patterns, which in
 * valid UTF-8 cannot match inside a longer character.
 */
#include "text/TextEdits.h"

#include <algorithm>

namespace {

bool IsContinuationByte(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Byte length of the first `maxChars` characters of `text`, ending at the first NUL.
size_t ControlScanLength(std::string_view text, size_t maxChars) {
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\0') return i;
    if (IsContinuationByte(text[i])) continue;
    // Tested at a first byte, so the length never splits a character; with npos the limit is never
    // reached.
    if (chars++ == maxChars) return i;
  }
  return text.size();
}

bool IsControl(char c) {
  // Without the cast, bytes from 0x80 up would be negative where char is signed and would count as
  // control characters. 127 does not count.
  return static_cast<unsigned char>(c) < 32;
}

// Expects a valid code point and does not check it. U+20AC gives E2 82 AC.
std::string EncodeUtf8(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

}  // namespace

bool HasControlChars(std::string_view text, size_t maxChars) {
  const std::string_view scanned = text.substr(0, ControlScanLength(text, maxChars));
  return std::any_of(scanned.begin(), scanned.end(), IsControl);
}

void ReplaceControlChars(std::string& text, size_t maxChars) {
  const auto end = text.begin() + static_cast<std::ptrdiff_t>(ControlScanLength(text, maxChars));
  std::replace_if(text.begin(), end, IsControl, ' ');
}

void RemoveChar(std::string& text, char32_t character) {
  const std::string encoded = EncodeUtf8(character);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (text.compare(i, encoded.size(), encoded) == 0) {
      i += encoded.size();
      continue;
    }
    out += text[i++];
  }
  text = std::move(out);
}

void RemoveSubstring(std::string& text, std::string_view part) {
  if (part.empty()) return;
  size_t pos = text.find(part);
  // "ab" in "aabb" is found at 1; the removal leaves "ab", and the search restarts at 0 and finds
  // the new one. `part` must not be a view of `text`, whose bytes move.
  while (pos != std::string::npos) {
    text.erase(pos, part.size());
    // Nothing before the removed occurrence matched, so a new one can only start close to it.
    pos = text.find(part, pos >= part.size() ? pos - part.size() + 1 : 0);
  }
}

void StripNameChars(std::string& text) {
  std::erase_if(text,
                [](char c) { return c == ':' || c == '?' || c == '<' || c == '>' || c == '|'; });
}

bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.ends_with(suffix);
}

void ExpandLineBreaks(std::string& text) {
  // Starting at 1 gives each pair a previous byte to look at. Writing i + 1 < size() instead of
  // subtracting keeps an empty text from wrapping around.
  for (size_t i = 1; i + 1 < text.size(); ++i) {
    if (text[i] != '\\' || text[i + 1] != 'n') continue;
    // A doubled backslash before "n" protects the pair, and both backslashes stay in the text.
    if (text[i - 1] == '\\' || text[i - 1] == '\r') continue;
    text[i] = '\r';
    text[i + 1] = '\n';
    ++i;
  }
}

void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  // Continuing behind the inserted text lets `to` contain `from`: "a" to "aa" would otherwise
  // never end.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}
