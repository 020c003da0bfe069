#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// The current time as one number: seconds since 1970 in the high 32 bits, milliseconds (0 to 999)
// in the low bits.
[[nodiscard]] uint64_t GetTimeSecondsMillis();

// A file time (100-ns units since 1601-01-01 UTC) as local date and time in the locale's short
// forms, "date time". Empty when the conversion fails or the date falls in 1601 (a zero file time).
[[nodiscard]] std::string FormatFileTimeLocal(uint64_t fileTime);

// FormatFileTimeLocal of seconds since 1970.
[[nodiscard]] std::string FormatUnixTimeLocal(int64_t seconds);

// English short names: 13 month names, an empty one then "Jan" to "Dec" by month number; 7
// weekday names "Sun" to "Sat" by tm_wday.
extern const std::array<std::string_view, 13> MonthNames;
extern const std::array<std::string_view, 7> WeekdayNames;
