/*
 * Builds the text of listing lines: a Unix-style line in fixed columns and a line of named facts.
 * Both builders turn entry times into calendar fields through one shared helper and pass the name
 * through the same replacement of line breaks just before they add CR LF, so each call yields one
 * complete line. Nothing is kept between calls.
 */
#include "ftp/FtpListingFormat.h"

#include <cinttypes>
#include <cstdio>
#include <ctime>

#include "text/TimeText.h"

namespace ftp {

namespace {

// Column of a LIST line where the prefix, or else the name, begins: one blank after the time,
// as parsers of Unix listings expect (they keep further blanks as part of the name).
constexpr size_t kNameColumn = 59;

std::tm CalendarFields(int64_t seconds, bool local) {
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm fields{};
  if (local) {
    (void)::localtime_r(&time, &fields);
  } else {
    (void)::gmtime_r(&time, &fields);
  }
  return fields;
}

// Apart from the leading folder mark only the last triple varies: a visible writable file gives
// "-r-xr-xrwx", a hidden writable one "-r-xr-x-w-", and a hidden read-only one keeps "-r-xr-x---".
std::string Permissions(const DirEntry& entry) {
  std::string text = "-r-xr-x---";
  if (entry.folder) text[0] = 'd';
  if (!entry.hidden) {
    text[7] = 'r';
    text[9] = 'x';
  }
  if (!entry.readOnly) text[8] = 'w';
  return text;
}

}  // namespace

std::string ListingName(std::string_view name) {
  std::string safe(name);
  for (char& c : safe) {
    if (c == '\r' || c == '\n') c = '?';
  }
  return safe;
}

std::string FormatListLine(const DirEntry& entry, std::string_view prefix, std::string_view name,
                           bool localTimes, int64_t now) {
  const std::tm shown = CalendarFields(entry.modified, localTimes);
  const std::tm today = CalendarFields(now, true);
  char when[16];
  if (shown.tm_year == today.tm_year) {
    std::snprintf(when, sizeof when, "%02d:%02d", shown.tm_hour, shown.tm_min);
  } else {
    // The blank before a four-digit year makes it five characters wide like "09:07", which keeps
    // the name column in place.
    std::snprintf(when, sizeof when, " %4d", shown.tm_year + 1900);
  }
  const int month = shown.tm_mon + 1;
  char columns[kNameColumn + 32];
  std::snprintf(columns, sizeof columns, "%s   1 owner    group%16" PRId64 " %s %2d %s ",
                Permissions(entry).c_str(), entry.size,
                std::string(MonthNames[static_cast<size_t>(month)]).c_str(), shown.tm_mday, when);
  std::string line(columns);
  // With a three-letter month and a size of up to 16 digits the text is already 10 + 19 + 16 + 14
  // = 59 characters; any other length is padded or cut here, so the prefix still starts at its
  // column.
  line.resize(kNameColumn, ' ');
  line += ListingName(prefix);
  line += ListingName(name);
  line += "\r\n";
  return line;
}

std::string UtcTimeDigits(int64_t seconds) {
  std::tm fields = CalendarFields(seconds, false);
  // tm_year counts from 1900, so a time in 1899 gives -1 and comes out as "19700101000000".
  if (fields.tm_year < 0) fields = CalendarFields(0, false);  // before 1900
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", fields.tm_year + 1900,
                fields.tm_mon + 1, fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec);
  return text;
}

std::string FormatFactLine(const DirEntry& entry, const FactList& facts, std::string_view name) {
  std::string line;
  for (const int fact : facts) {
    if (fact == 0) break;
    switch (fact) {
      case kFactType:
        if (name == ".") {
          line += "type=cdir;";
        } else if (name == "..") {
          line += "type=pdir;";
        } else {
          line += entry.folder ? "type=dir;" : "type=file;";
        }
        break;
      case kFactSize:
        line += "size=" + std::to_string(entry.size) + ";";
        break;
      case kFactCreate:
        line += "create=" + UtcTimeDigits(entry.created) + ";";
        break;
      case kFactModify:
        line += "modify=" + UtcTimeDigits(entry.modified) + ";";
        break;
      default:
        break;
    }
  }
  line += " ";
  line += ListingName(name);
  line += "\r\n";
  return line;
}

}  // namespace ftp
