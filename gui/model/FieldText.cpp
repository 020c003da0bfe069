/*
 * Validates dialog input before it is stored. Text is decoded as UTF-8 so that limits apply to
 * characters and not to bytes; numbers are parsed strictly, with no spaces or plus sign accepted.
 */
#include "gui/model/FieldText.h"

#include <charconv>

namespace {

// Number of characters of valid UTF-8, the largest code point in `largest`; nullopt for invalid.
std::optional<size_t> CountCharacters(std::string_view text, uint32_t& largest) {
  size_t count = 0;
  largest = 0;
  for (size_t i = 0; i < text.size(); ++count) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte's high bits give the sequence length; 0 marks a byte that cannot start a
    // character.
    const size_t length = lead < 0x80           ? 1
                          : (lead >> 5) == 0x6  ? 2
                          : (lead >> 4) == 0xE  ? 3
                          : (lead >> 3) == 0x1E ? 4
                                                : 0;
    // Must come before the inner loop, which would otherwise read past the end of a truncated
    // sequence.
    if (length == 0 || i + length > text.size()) return std::nullopt;
    // The mask keeps the lead byte's payload bits. For C3 A9, 0xC3 & 0x1F is 3, and 3 << 6 | 0x29
    // gives U+00E9.
    uint32_t point = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      point = (point << 6) | (next & 0x3F);
    }
    if (point > largest) largest = point;
    i += length;
  }
  return count;
}

}  // namespace

std::string CheckFieldText(std::string_view field, std::string_view text, size_t maxChars) {
  const std::string name = "\"" + std::string(field) + "\"";
  uint32_t largest = 0;
  const std::optional<size_t> count = CountCharacters(text, largest);
  // Invalid UTF-8 gets the same message as a character above U+00FF.
  if (!count || largest > 0xFF) {
    return name + " holds a character the configuration file cannot keep (above U+00FF).";
  }
  if (text.find_first_of("\r\n") != std::string_view::npos) return name + " must be one line.";
  if (*count > maxChars) {
    return name + " is longer than " + std::to_string(maxChars) + " characters.";
  }
  return {};
}

std::optional<int64_t> ParseNumberText(std::string_view text, bool negative, int64_t minimum,
                                       int64_t maximum) {
  // An empty box returns 0 before the range check, so it passes even when `minimum` is 1.
  if (text.empty()) return 0;
  const bool minus = negative && text.front() == '-';
  const std::string_view digits = minus ? text.substr(1) : text;
  // A lone "-" leaves no digits and is refused; so is a minus sign when `negative` is false.
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  int64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Digits too large for 64 bits fail here instead of wrapping.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  if (minus) value = -value;
  if (value < minimum || value > maximum) return std::nullopt;
  return value;
}

std::string NumberMessage(std::string_view field) {
  return "\"" + std::string(field) + "\" must be a whole number in range.";
}
