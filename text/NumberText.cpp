/*
 * Converts numbers, byte counts and raw bytes to text, and hexadecimal back to bytes.
 * FormatSizeText picks the unit from the whole KiB count and leaves the grouping to
 * FormatGroupedNumber, except for GB. Each function works on its arguments alone.
 */
#include "text/NumberText.h"

#include <cstdio>

namespace {

constexpr uint64_t kKiB = 1024;
constexpr uint64_t kKiBPerGB = 1024000;

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string FormatGroupedNumber(int64_t value) {
  const std::string digits = std::to_string(value);
  const size_t first = digits.front() == '-' ? 1 : 0;
  std::string out = digits.substr(0, first);
  for (size_t i = first; i < digits.size(); ++i) {
    // The test on first keeps a comma from leading: -123 has three digits left at its 1, yet gets
    // none.
    if (i > first && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string FormatSizeText(uint64_t bytes) {
  const uint64_t kib = bytes / kKiB;
  if (kib == 0) return FormatGroupedNumber(static_cast<int64_t>(bytes));
  if (kib < kKiBPerGB) return FormatGroupedNumber(static_cast<int64_t>(kib)) + " KB";
  char text[64];
  std::snprintf(text, sizeof text, "%2.2f GB",
                static_cast<double>(static_cast<float>(kib) / static_cast<float>(kKiBPerGB)));
  return text;
}

std::string HexEncode(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    // A plain char can be negative, and the shift would then give a negative index.
    const auto b = static_cast<unsigned char>(c);
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0F];
  }
  return out;
}

std::string HexDecode(std::string_view hex) {
  std::string out;
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    int value = 0;
    for (size_t k = i; k < i + 2; ++k) {
      const int digit = HexDigitValue(hex[k]);
      // Leaves the inner loop only: "4G" gives the byte 4, "G4" gives 0, and the next pair is
      // still read.
      if (digit < 0) break;
      value = value * 16 + digit;
    }
    out += static_cast<char>(value);
  }
  return out;
}
