#pragma once

#include <ctime>
#include <string>
#include <string_view>

// The text forms of the system log: time stamps, lines, and the file names of a roll-over.

// "%Y%m%d %H:%M:%S" of `t`, in local time when `local` is set, else GMT.
[[nodiscard]] std::string FormatLogTimestamp(std::time_t t, bool local);
// The same for the current time.
[[nodiscard]] std::string FormatLogTimestamp(bool local);

// One line with its CR LF: "[#<domain>] [<stamp>] <text>", or "[<stamp>] <text>" for domain 0.
// The text's own line end is dropped and every other control character becomes a blank, so a
// text (client text included) always makes exactly one line.
[[nodiscard]] std::string FormatServerLogLine(long domain, std::string_view stamp, std::string_view text);

// Roll-over modes of "Logo".
enum class LogRollOver { kNone = 0, kMonthly = 1, kDaily = 2, kHourly = 3 };
[[nodiscard]] LogRollOver LogRollOverFromSetting(int value);

// True when `now` lies in another period (local time) than `last`: another month of another
// year for monthly files, another day for daily files, another hour for hourly files.
[[nodiscard]] bool LogPeriodChanged(LogRollOver mode, std::time_t last, std::time_t now);

// The "Logos" template formatted with the local time `t` (strftime fields).
[[nodiscard]] std::string FormatLogFileTemplate(std::string_view templ, std::time_t t);

// The file name after a roll-over to `next`: `next` itself when it holds a "/" or the current
// name has no folder, else `next` in the current name's folder. An empty `next` keeps the
// current name.
[[nodiscard]] std::string RollOverFileName(std::string_view current, std::string_view next);
