/*
 * Checks the texts of the server log: the stamp and line format, the cleaning of logged text, the
 * moment a new period begins and the name of the next file. Tests that depend on the calendar call
 * UseUtc first, as the zone decides which day or month a moment falls in.
 */
#include "text/SystemLogText.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace {

// 2024-01-31 12:00:00 UTC.
constexpr std::time_t kNoonJan31 = 1706702400;

// Changes the zone for the whole process, and it is not set back afterwards.
void UseUtc() {
  ::setenv("TZ", "UTC0", 1);
  ::tzset();
}

}  // namespace

TEST(SystemLogTextTest, LineFormatWithAndWithoutDomain) {
  const std::string stamp = FormatLogTimestamp(kNoonJan31, false);
  EXPECT_EQ(stamp, "20240131 12:00:00");
  // A number of 0 leaves out the `[#N]` part.
  EXPECT_EQ(FormatServerLogLine(7, stamp, "started"), "[#7] [20240131 12:00:00] started\r\n");
  EXPECT_EQ(FormatServerLogLine(0, stamp, "started"), "[20240131 12:00:00] started\r\n");
}

TEST(SystemLogTextTest, TextNeverMakesMoreThanOneLine) {
  // A line end at the close of the text is dropped before the line's own is added. Inside the text
  // each control character becomes a space, so CR LF gives two; a tab stays.
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"ends with its own line end\r\n", "[s] ends with its own line end\r\n"},
      {"bare CR\r", "[s] bare CR\r\n"},
      {"USER a\r\n[#1] [forged] line", "[s] USER a  [#1] [forged] line\r\n"},
      {"nul\x01" "bell\x07" "del\x7f" "tab\t", "[s] nul bell del tab\t\r\n"},
      {"", "[s] \r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatServerLogLine(0, "s", c.text), c.expected) << c.text;
}

TEST(SystemLogTextTest, PeriodComparesTheWholePeriod) {
  UseUtc();
  constexpr std::time_t kDay = 86400;
  const std::time_t jan31 = kNoonJan31;
  // 2024 is a leap year, so 366 days lead to the same date. Comparing only the day of the year, or
  // only the month, would miss the change.
  const std::time_t jan31NextYear = jan31 + 366 * kDay;  // 2025-01-31, same day of the year
  // The hourly cases start at noon: 1800 seconds later it is still hour 12, 3600 seconds later it
  // is 13. Ten days before 31 January is the same month, one day after it is the next.
  struct Case {
    LogRollOver mode;
    std::time_t last;
    std::time_t now;
    bool changed;
  } cases[] = {
      {LogRollOver::kDaily, jan31, jan31 + 3600, false},
      {LogRollOver::kDaily, jan31, jan31 + kDay, true},
      {LogRollOver::kDaily, jan31, jan31NextYear, true},
      {LogRollOver::kMonthly, jan31, jan31 + 365 * kDay + kDay, true},  // January again, next year
      {LogRollOver::kMonthly, jan31 - 10 * kDay, jan31, false},
      {LogRollOver::kMonthly, jan31, jan31 + kDay, true},
      {LogRollOver::kHourly, jan31, jan31 + 1800, false},
      {LogRollOver::kHourly, jan31, jan31 + 3600, true},
      {LogRollOver::kHourly, jan31, jan31 + kDay, true},  // same hour, next day
      {LogRollOver::kNone, 0, jan31, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LogPeriodChanged(c.mode, c.last, c.now), c.changed)
        << static_cast<int>(c.mode) << " " << c.last << " " << c.now;
  }
  EXPECT_EQ(LogRollOverFromSetting(2), LogRollOver::kDaily);
  EXPECT_EQ(LogRollOverFromSetting(4), LogRollOver::kNone);
}

TEST(SystemLogTextTest, RollOverFileNames) {
  // At noon UTC it is already 1 February in zones twelve or more hours ahead, which would change
  // the expected name.
  UseUtc();
  EXPECT_EQ(FormatLogFileTemplate("sys%Y%m%d.log", kNoonJan31), "sys20240131.log");
  EXPECT_EQ(FormatLogFileTemplate("", kNoonJan31), "");
  // A bare name goes into the current file's folder, a name with a slash is taken as given, and an
  // empty one keeps the current file.
  struct Case {
    const char* current;
    const char* next;
    const char* expected;
  } cases[] = {
      {"/var/log/kest/old.log", "new.log", "/var/log/kest/new.log"},
      {"/var/log/kest/old.log", "/srv/logs/new.log", "/srv/logs/new.log"},
      {"/var/log/kest/old.log", "sub/new.log", "sub/new.log"},
      {"old.log", "new.log", "new.log"},
      {"/var/log/kest/old.log", "", "/var/log/kest/old.log"},
  };
  for (const Case& c : cases) EXPECT_EQ(RollOverFileName(c.current, c.next), c.expected) << c.next;
}
