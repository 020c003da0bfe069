/*
 * Turns clock values into packed numbers and local date texts. Unix seconds are first shifted to
 * file time units; one path then converts them back, breaks them into local time and formats date
 * and time under a locale object made for that call. An empty text stands for failure on that
 * path.
 */
#include "common/TimeText.h"

#include <ctime>
#include <locale.h>

namespace {

constexpr int64_t kFileTimeEpochOffset = 11644473600;  // seconds from 1601-01-01 to 1970-01-01
constexpr uint64_t kFileTimeUnitsPerSecond = 10000000;
constexpr size_t kMaxPartChars = 20;

// The locale of the environment for time texts (LC_ALL, LC_TIME, LANG); "C" when it is unknown.
class TimeLocale {
public:
  TimeLocale() : loc_(::newlocale(LC_TIME_MASK, "", static_cast<locale_t>(nullptr))) {
    if (loc_ == static_cast<locale_t>(nullptr)) {
      loc_ = ::newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(nullptr));
    }
  }
  ~TimeLocale() {
    if (loc_ != static_cast<locale_t>(nullptr)) ::freelocale(loc_);
  }
  TimeLocale(const TimeLocale&) = delete;
  TimeLocale& operator=(const TimeLocale&) = delete;

  std::string Format(const char* format, const std::tm& when) const {
    char text[kMaxPartChars + 1];
    if (loc_ == static_cast<locale_t>(nullptr)) return "";
    // strftime_l gives 0 when the text does not fit, so a date longer than 20 bytes comes back
    // empty.
    const size_t n = ::strftime_l(text, sizeof text, format, &when, loc_);
    return std::string(text, n);
  }

private:
  locale_t loc_;
};

}  // namespace

uint64_t GetTimeSecondsMillis() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // 250 ms after second 5 gives 5 * 2^32 + 250.
  return (static_cast<uint64_t>(now.tv_sec) << 32) | static_cast<uint64_t>(now.tv_nsec / 1000000);
}

std::string FormatFileTimeLocal(uint64_t fileTime) {
  const time_t seconds =
      static_cast<time_t>(fileTime / kFileTimeUnitsPerSecond) - kFileTimeEpochOffset;
  std::tm local{};
  if (::localtime_r(&seconds, &local) == nullptr || local.tm_year + 1900 == 1601) return "";
  const TimeLocale locale;
  const std::string date = locale.Format("%x", local);
  const std::string time = locale.Format("%X", local);
  if (date.empty() || time.empty() || date.find("1601") != std::string::npos) return "";
  return date + " " + time;
}

std::string FormatUnixTimeLocal(int64_t seconds) {
  // Earlier seconds would be negative after the shift and wrap in the unsigned cast.
  if (seconds < -kFileTimeEpochOffset) return "";
  return FormatFileTimeLocal(static_cast<uint64_t>(seconds + kFileTimeEpochOffset) *
                             kFileTimeUnitsPerSecond);
}
