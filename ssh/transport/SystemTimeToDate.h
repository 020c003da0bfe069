#pragma once

#include <cstdint>

namespace ssh {

// A calendar time split into its fields (the layout of a Windows SYSTEMTIME).
struct SystemTime {
  uint16_t year = 0;
  uint16_t month = 0;  // 1 to 12
  uint16_t dayOfWeek = 0;
  uint16_t day = 0;
  uint16_t hour = 0;
  uint16_t minute = 0;
  uint16_t second = 0;
  uint16_t milliseconds = 0;
};

// Converts `time` to an OLE automation date (days since 1899-12-30, the time of day as the
// fraction). Returns 1 and sets `date`, or 0 for an invalid time (`date` unchanged).
// Milliseconds are ignored.
[[nodiscard]] int SystemTimeToDate(const SystemTime& time, double* date);

}  // namespace ssh
