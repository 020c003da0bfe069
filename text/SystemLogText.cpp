/*
 * Builds the log's timestamps, lines and file names, and decides when a log period has ended. All
 * calendar work goes through BrokenDown. The period test and the file name template both use local
 * time, so they agree on where a day or hour begins.
 */
#include "text/SystemLogText.h"

#include <vector>

namespace {

std::tm BrokenDown(std::time_t t, bool local) {
  std::tm tm{};
  if (local) {
    localtime_r(&t, &tm);
  } else {
    gmtime_r(&t, &tm);
  }
  return tm;
}

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

bool IsControl(char c) {
  // Unsigned, so that UTF-8 bytes from 0x80 up do not compare as negative and count as controls.
  const auto u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7F;
}

}  // namespace

std::string FormatLogTimestamp(std::time_t t, bool local) {
  const std::tm tm = BrokenDown(t, local);
  char buf[64];
  const size_t n = std::strftime(buf, sizeof buf, "%Y%m%d %H:%M:%S", &tm);
  return std::string(buf, n);
}

std::string FormatLogTimestamp(bool local) { return FormatLogTimestamp(std::time(nullptr), local); }

std::string FormatServerLogLine(long domain, std::string_view stamp, std::string_view text) {
  while (!text.empty() && IsLineEnd(text.back())) text.remove_suffix(1);
  std::string line;
  line.reserve(text.size() + stamp.size() + 32);
  if (domain != 0) line.append("[#").append(std::to_string(domain)).append("] ");
  line.append("[").append(stamp).append("] ");
  // Line ends inside the text become spaces, so one call gives exactly one line; those at its end
  // were cut above and leave no trailing spaces.
  for (const char c : text) line.push_back(IsControl(c) && c != '\t' ? ' ' : c);
  line.append("\r\n");
  return line;
}

LogRollOver LogRollOverFromSetting(int value) {
  switch (value) {
    case 1:
      return LogRollOver::kMonthly;
    case 2:
      return LogRollOver::kDaily;
    case 3:
      return LogRollOver::kHourly;
    default:
      return LogRollOver::kNone;
  }
}

bool LogPeriodChanged(LogRollOver mode, std::time_t last, std::time_t now) {
  const std::tm a = BrokenDown(last, true);
  const std::tm b = BrokenDown(now, true);
  const bool sameMonth = a.tm_year == b.tm_year && a.tm_mon == b.tm_mon;
  // The day of the year repeats each year, so the year is compared as well.
  const bool sameDay = a.tm_year == b.tm_year && a.tm_yday == b.tm_yday;
  switch (mode) {
    case LogRollOver::kNone:
      return false;
    case LogRollOver::kMonthly:
      return !sameMonth;
    case LogRollOver::kDaily:
      return !sameDay;
    case LogRollOver::kHourly:
      // Calendar fields count, not elapsed time: 10:59 to 11:01 is a change, and 10:00 to 10:00
      // the next day is caught by the day.
      return !sameDay || a.tm_hour != b.tm_hour;
  }
  return false;
}

std::string FormatLogFileTemplate(std::string_view templ, std::time_t t) {
  if (templ.empty()) return {};
  const std::tm tm = BrokenDown(t, true);
  const std::string format(templ);
  // strftime gives 0 both for "too small" and for an empty result; grow a few times, then give up.
  for (size_t size = format.size() * 4 + 64; size <= 65536; size *= 4) {
    // A template of 10 characters tries 104, 416, 1664, 6656 and 26624 bytes before the result is
    // given up as empty.
    std::vector<char> buf(size);
    const size_t n = std::strftime(buf.data(), buf.size(), format.c_str(), &tm);
    if (n > 0) return std::string(buf.data(), n);
  }
  return {};
}

std::string RollOverFileName(std::string_view current, std::string_view next) {
  if (next.empty()) return std::string(current);
  const size_t slash = current.rfind('/');
  if (next.find('/') != std::string_view::npos || slash == std::string_view::npos) return std::string(next);
  // Keeps the folder with its slash: /logs/a.log and b.log give /logs/b.log.
  std::string name(current.substr(0, slash + 1));
  name.append(next);
  return name;
}
