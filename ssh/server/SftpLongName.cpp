/*
 * Builds the text line shown for one listing entry: type, permissions, a fixed link count and
 * owner, size, date and name.
 */
#include "ssh/server/SftpLongName.h"

#include <array>
#include <cstdio>

namespace ssh {

namespace {
// The write bits of owner, group and others: 0666 without 0444 leaves 0222.
constexpr uint32_t kAnyWrite = 0666 & ~0444;
constexpr size_t kSizeColumn = 9;
}  // namespace

std::string FormatListDate(const std::tm& when, int currentYear) {
  static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // A month outside 0 to 11 shows as "Jan" instead of indexing past the table.
  const int month = when.tm_mon >= 0 && when.tm_mon < 12 ? when.tm_mon : 0;
  char text[32];
  // tm_year counts from 1900, so 2023 is held as 123. Both forms come out 12 characters wide, as
  // in "Mar  5 09:07" and "Mar  5  2023", which keeps the names aligned.
  if (when.tm_year + 1900 == currentYear) {
    std::snprintf(text, sizeof text, "%s %2d %02d:%02d", kMonths[month], when.tm_mday, when.tm_hour,
                  when.tm_min);
  } else {
    std::snprintf(text, sizeof text, "%s %2d  %d", kMonths[month], when.tm_mday,
                  when.tm_year + 1900);
  }
  return text;
}

std::string SftpLongName(char type, uint32_t permissions, uint64_t size, const std::tm& when,
                         int currentYear, const std::string& name) {
  std::string line(1, type);
  line += (permissions & kAnyWrite) != 0 ? "rw-rw-rw-" : "r--r--r--";
  line += "   1     root     root ";
  const std::string digits = std::to_string(size);
  // Right-aligns short sizes: 1234 gets five spaces in front to fill the nine columns.
  if (digits.size() < kSizeColumn - 1) line.append(kSizeColumn - digits.size(), ' ');
  line += digits;
  line += ' ';
  line += FormatListDate(when, currentYear);
  line += ' ';
  line += name;
  return line;
}

}  // namespace ssh
