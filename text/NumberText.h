#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Decimal digits grouped by three from the right with ",": 1234567 -> "1,234,567".
[[nodiscard]] std::string FormatGroupedNumber(int64_t value);

// A byte count as shown to users: below 1 KiB the grouped number of bytes ("1,023"); below
// 1,024,000 KiB the grouped number of KiB and " KB" ("1 KB"); from there the KiB divided by
// 1,024,000 with two decimals and " GB" ("1.00 GB").
[[nodiscard]] std::string FormatSizeText(uint64_t bytes);

// File sizes of the web pages: FormatSizeText.
[[nodiscard]] inline std::string FormatTransferSize(uint64_t bytes) {
  return FormatSizeText(bytes);
}

// Each byte as two upper-case hexadecimal digits, high nibble first.
[[nodiscard]] std::string HexEncode(std::string_view bytes);

// Half as many bytes as `hex` has characters; each from its pair of "0"-"9"/"A"-"F" digits. An
// invalid character ends that byte's build, which keeps the digits before it; a trailing odd
// character is ignored. Never fails.
[[nodiscard]] std::string HexDecode(std::string_view hex);
