/*
 * Checks system error texts, the kernel version, and the conversion of times to numbers and text.
 */
#include "common/SystemInfo.h"

#include <gtest/gtest.h>
#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "text/TimeText.h"

namespace {

TEST(SystemInfoTest, ErrorTexts) {
  EXPECT_EQ(GetErrorText(0), "Unknown error");
  EXPECT_EQ(GetErrorText(99999), "Unknown error");
  EXPECT_EQ(GetErrorText(ENOENT), "No such file or directory");
  // The old text shows that a failed lookup clears the output instead of leaving it alone.
  std::string text = "old";
  EXPECT_FALSE(FormatSystemMessage(0, text));
  EXPECT_EQ(text, "");
  EXPECT_TRUE(FormatSystemMessage(EACCES, text));
  EXPECT_EQ(text, "Permission denied");
}

TEST(SystemInfoTest, KernelVersion) {
  int major = -1;
  int minor = -1;
  (void)GetKernelVersion(major, minor);
  EXPECT_GT(major, 0);
  EXPECT_GE(minor, 0);
}

TEST(TimeTextTest, SecondsAndMillisInOneNumber) {
  const int64_t before = std::time(nullptr);
  const uint64_t now = GetTimeSecondsMillis();
  // The low 32 bits hold the milliseconds, the high 32 bits the seconds.
  EXPECT_LT(now & 0xFFFFFFFFu, 1000u);
  EXPECT_GE(static_cast<int64_t>(now >> 32), before);
  // The second may turn between the two clock readings.
  EXPECT_LE(static_cast<int64_t>(now >> 32), before + 1);
}

// The expected texts hold only for UTC and the C locale, so both are set before the first
// conversion.
TEST(TimeTextTest, LocalTimeTextsInTheLocaleShortForms) {
  ::setenv("TZ", "UTC", 1);
  ::setenv("LC_ALL", "C", 1);
  ::tzset();
  EXPECT_EQ(FormatUnixTimeLocal(0), "01/01/70 00:00:00");
  EXPECT_EQ(FormatUnixTimeLocal(1234567890), "02/13/09 23:31:30");
  // File times count steps of 100 ns from 1601, and this value is the start of 1970.
  EXPECT_EQ(FormatFileTimeLocal(116444736000000000ull), "01/01/70 00:00:00");
  EXPECT_EQ(FormatFileTimeLocal(0), "") << "a zero file time falls in 1601";
  // The same moment as file time 0: 116444736000000000 / 10000000 = 11644473600 seconds before
  // 1970.
  EXPECT_EQ(FormatUnixTimeLocal(-11644473600), "");
}

}  // namespace
