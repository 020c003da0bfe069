#pragma once

// UTF-8 and UTF-16 (the wide text of ODBC and of the user database's DATA blocks). Header only:
// the database plug-in uses it too.

#include <cstdint>
#include <string>
#include <string_view>

namespace utf16 {

namespace detail {

// Length of the sequence a lead byte starts and the bits it carries; 0 for a byte that cannot lead.
inline int SequenceLength(unsigned char lead, char32_t& value) {
  if (lead < 0x80) { value = lead; return 1; }
  if (lead >= 0xC2 && lead <= 0xDF) { value = lead & 0x1F; return 2; }
  if (lead >= 0xE0 && lead <= 0xEF) { value = lead & 0x0F; return 3; }
  if (lead >= 0xF0 && lead <= 0xF4) { value = lead & 0x07; return 4; }
  return 0;
}

// The smallest value that needs a sequence of this length.
inline char32_t Minimum(int length) { return length == 3 ? 0x800 : length == 4 ? 0x10000 : 0x80; }

inline void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace detail

// Strict UTF-8 to UTF-16. False, `out` empty, for invalid UTF-8: overlong forms, surrogates,
// values above U+10FFFF or a cut sequence.
[[nodiscard]] inline bool FromUtf8(std::string_view text, std::u16string& out) {
  out.clear();
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    char32_t value = 0;
    const int length = detail::SequenceLength(static_cast<unsigned char>(text[i]), value);
    bool valid = length > 0 && i + static_cast<size_t>(length) <= text.size();
    for (int k = 1; valid && k < length; ++k) {
      const auto byte = static_cast<unsigned char>(text[i + static_cast<size_t>(k)]);
      valid = (byte & 0xC0) == 0x80;
      value = (value << 6) | (byte & 0x3F);
    }
    const bool surrogate = value >= 0xD800 && value <= 0xDFFF;
    if (!valid || surrogate || value > 0x10FFFF || (length > 1 && value < detail::Minimum(length))) {
      out.clear();
      return false;
    }
    if (value >= 0x10000) {
      value -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (value >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (value & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(value));
    }
    i += static_cast<size_t>(length);
  }
  return true;
}

// UTF-16 to UTF-8. False, `out` empty, for a surrogate without its partner.
[[nodiscard]] inline bool ToUtf8(std::u16string_view text, std::string& out) {
  out.clear();
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xDC00 && c <= 0xDFFF) {
      out.clear();
      return false;
    }
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) {
        out.clear();
        return false;
      }
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    }
    detail::AppendUtf8(out, c);
  }
  return true;
}

}  // namespace utf16
