#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Small in-place edits of UTF-8 text. A NUL character ends the text as far as the control-character
// checks are concerned.

// True when a character below 32 occurs before the first NUL within the first `maxChars`
// characters.
[[nodiscard]] bool HasControlChars(std::string_view text, size_t maxChars = std::string_view::npos);

// Each character below 32 before the first NUL within the first `maxChars` characters becomes a
// blank.
void ReplaceControlChars(std::string& text, size_t maxChars = std::string::npos);

// Removes every occurrence of the character.
void RemoveChar(std::string& text, char32_t character);

// Removes the first occurrence of `part` and searches again until none is left, so an occurrence
// that a removal creates goes too ("ab" out of "aabb" leaves ""). An empty part changes nothing.
void RemoveSubstring(std::string& text, std::string_view part);

// Removes every ":", "?", "<", ">" and "|".
void StripNameChars(std::string& text);

// True when `text` ends with `suffix`, compared exactly.
[[nodiscard]] bool EndsWith(std::string_view text, std::string_view suffix);

// Each backslash-n pair becomes CR LF, except a pair at the very start of the text and a pair right
// after a backslash or a CR. The search goes on behind each pair.
void ExpandLineBreaks(std::string& text);

// Replaces every occurrence of `from` (not empty) by `to`, left to right; the inserted text is not
// searched again.
void ReplaceAll(std::string& text, std::string_view from, std::string_view to);
