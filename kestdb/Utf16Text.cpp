/*
 * Decodes UTF-8 one sequence at a time and writes one or two UTF-16 units for each. The first
 * invalid sequence empties the output and ends the conversion, so callers never get a partial
 * text.
 */
#include "kestdb/Utf16Text.h"

#include <cstdint>

namespace {

// Length of the sequence a lead byte starts and the bits it carries; 0 for a byte that cannot lead.
int SequenceLength(unsigned char lead, char32_t& value) {
  if (lead < 0x80) { value = lead; return 1; }
  // C0 and C1 are left out because they could start only overlong forms, and F5 and up because
  // they lie beyond U+10FFFF.
  if (lead >= 0xC2 && lead <= 0xDF) { value = lead & 0x1F; return 2; }
  if (lead >= 0xE0 && lead <= 0xEF) { value = lead & 0x0F; return 3; }
  if (lead >= 0xF0 && lead <= 0xF4) { value = lead & 0x07; return 4; }
  return 0;
}

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The smallest value that needs a sequence of this length.
char32_t Minimum(int length) { return length == 3 ? 0x800 : length == 4 ? 0x10000 : 0x80; }

}  // namespace

bool Utf8ToUtf16(std::string_view text, std::u16string& out) {
  out.clear();
  // Enough for the result: no sequence yields more units than it has bytes.
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    char32_t value = 0;
    const int length = SequenceLength(static_cast<unsigned char>(text[i]), value);
    bool valid = length > 0 && i + length <= text.size();
    for (int k = 1; valid && k < length; ++k) {
      const auto byte = static_cast<unsigned char>(text[i + k]);
      valid = IsContinuation(byte);
      value = (value << 6) | (byte & 0x3F);
    }
    const bool surrogate = value >= 0xD800 && value <= 0xDFFF;
    if (!valid || surrogate || value > 0x10FFFF || (length > 1 && value < Minimum(length))) {
      out.clear();
      return false;
    }
    if (value >= 0x10000) {
      // U+1F600 leaves 0xF600 here, which splits into 0x3D and 0x200 and gives D83D DE00.
      value -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (value >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (value & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(value));
    }
    i += length;
  }
  return true;
}
