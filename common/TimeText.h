#pragma once

#include <cstdint>
#include <string>

// The current time as one number: seconds since 1970 in the high 32 bits, milliseconds (0 to 999)
// in the low bits.
[[nodiscard]] uint64_t GetTimeSecondsMillis();

// A file time (100-ns units since 1601-01-01 UTC) as local date and time in the locale's short
// forms, "date time". Empty when the conversion fails or the date falls in 1601 (a zero file time).
[[nodiscard]] std::string FormatFileTimeLocal(uint64_t fileTime);

// FormatFileTimeLocal of seconds since 1970.
[[nodiscard]] std::string FormatUnixTimeLocal(int64_t seconds);
