/*
 * Validates the calendar fields first and then counts the days in closed form, so a rejected time
 * never reaches the output.
 */
#include "ssh/transport/SystemTimeToDate.h"

namespace ssh {
namespace {

constexpr int kDaysBeforeMonth[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
constexpr int kDaysInMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

bool IsValid(const SystemTime& t) {
  if (t.year > 9999 || t.month < 1 || t.month > 12) return false;
  const int monthDays = kDaysInMonth[t.month - 1] + (t.month == 2 && IsLeapYear(t.year) ? 1 : 0);
  if (t.day == 0 || t.day > monthDays) return false;
  return t.hour <= 23 && t.minute <= 59 && t.second <= 59;
}

}  // namespace

int SystemTimeToDate(const SystemTime& time, double* date) {
  if (!IsValid(time)) return 0;
  const long year = time.year;
  // The constant makes 1899-12-30 day 0; 1900-01-01 gives 2.
  long days = kDaysBeforeMonth[time.month - 1] + 365 * year + year / 4 - year / 100 + year / 400 +
              time.day - 693959;
  // year / 4 already counts this year's leap day, which January and February have not reached:
  // 2000-01-01 is 36526, not 36527.
  if (IsLeapYear(time.year) && time.month <= 2) days -= 1;
  // Before day 0 the fraction is subtracted, so 06:00 on day -1 is -1.25.
  const double fraction = (3600.0 * time.hour + 60.0 * time.minute + time.second) / 86400.0;
  *date = days >= 0 ? static_cast<double>(days) + fraction : static_cast<double>(days) - fraction;
  return 1;
}

}  // namespace ssh
