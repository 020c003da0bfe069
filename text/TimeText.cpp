/*
 * Reads the clock and turns time values into local date and time text. Unix seconds are first
 * changed into a file time, so both kinds take the same path through localtime_r and the locale.
 * The locale object belongs to its thread and is checked against the environment on each use.
 */
#include "text/TimeText.h"

#include <locale.h>
#include <cstdlib>
#include <ctime>

const std::array<std::string_view, 13> MonthNames = {
    "", "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const std::array<std::string_view, 7> WeekdayNames = {"Sun", "Mon", "Tue", "Wed",
                                                      "Thu", "Fri", "Sat"};

namespace {

constexpr int64_t kFileTimeEpochOffset = 11644473600;  // seconds from 1601-01-01 to 1970-01-01
constexpr uint64_t kFileTimeUnitsPerSecond = 10000000;
constexpr size_t kMaxPartChars = 20;

// The locale of the environment for time texts (LC_ALL, LC_TIME, LANG); "C" when it is unknown.
// Loading a locale is slow, so each thread keeps the one for the environment it last saw.
class TimeLocale {
 public:
  TimeLocale() = default;
  ~TimeLocale() { Release(); }
  TimeLocale(const TimeLocale&) = delete;
  TimeLocale& operator=(const TimeLocale&) = delete;

  static TimeLocale& ForThisThread() {
    // One object per thread, freed when the thread ends. A later call on the same thread may
    // replace the locale inside it.
    thread_local TimeLocale locale;
    locale.Refresh();
    return locale;
  }

  std::string Format(const char* format, const std::tm& when) const {
    char text[kMaxPartChars + 1];
    if (loc_ == kNoLocale) return "";
    // strftime_l returns 0 when the text does not fit in 20 bytes and its NUL; the result is then
    // empty, which FormatFileTimeLocal treats as failure.
    const size_t n = ::strftime_l(text, sizeof text, format, &when, loc_);
    return std::string(text, n);
  }

 private:
  static inline const locale_t kNoLocale = static_cast<locale_t>(nullptr);

  void Refresh() {
    std::string environment;
    for (const char* name : {"LC_ALL", "LC_TIME", "LANG"}) {
      const char* value = std::getenv(name);
      environment += value ? value : "";
      environment += '\0';
    }
    // The key is stored even when "C" had to stand in, so an unknown locale is not tried again
    // until the environment changes.
    if (loc_ != kNoLocale && environment == environment_) return;
    Release();
    environment_ = std::move(environment);
    loc_ = ::newlocale(LC_TIME_MASK, "", kNoLocale);
    if (loc_ == kNoLocale) loc_ = ::newlocale(LC_TIME_MASK, "C", kNoLocale);
  }

  void Release() {
    if (loc_ != kNoLocale) ::freelocale(loc_);
    loc_ = kNoLocale;
  }

  std::string environment_;
  locale_t loc_ = kNoLocale;
};

}  // namespace

uint64_t GetTimeSecondsMillis() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // Milliseconds stay below 1000 and never reach the seconds, so later times compare greater. 5 s
  // and 250 ms give 5 * 2^32 + 250 = 21474836730.
  return (static_cast<uint64_t>(now.tv_sec) << 32) | static_cast<uint64_t>(now.tv_nsec / 1000000);
}

std::string FormatFileTimeLocal(uint64_t fileTime) {
  // The division drops fractions of a second. File time 116444736000000000 gives 11644473600 -
  // 11644473600 = 0, the start of 1970.
  const time_t seconds =
      static_cast<time_t>(fileTime / kFileTimeUnitsPerSecond) - kFileTimeEpochOffset;
  std::tm local{};
  if (::localtime_r(&seconds, &local) == nullptr || local.tm_year + 1900 == 1601) return "";
  const TimeLocale& locale = TimeLocale::ForThisThread();
  const std::string date = locale.Format("%x", local);
  const std::string time = locale.Format("%X", local);
  if (date.empty() || time.empty() || date.find("1601") != std::string::npos) return "";
  return date + " " + time;
}

std::string FormatUnixTimeLocal(int64_t seconds) {
  // An earlier time would make the sum below negative, and the unsigned cast would turn it into a
  // huge file time.
  if (seconds < -kFileTimeEpochOffset) return "";
  return FormatFileTimeLocal(static_cast<uint64_t>(seconds + kFileTimeEpochOffset) *
                             kFileTimeUnitsPerSecond);
}
