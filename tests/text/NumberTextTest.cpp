/*
 * Checks the texts made for sizes and grouped numbers, and hex encoding in both directions, with
 * tables of inputs and exact results.
 */
#include "text/NumberText.h"

#include <gtest/gtest.h>

namespace {

using namespace std::string_literals;

TEST(NumberTextTest, SizeTextAtItsBoundaries) {
  // A KB is 1024 bytes, but GB starts at 1000 * 1024 * 1024 = 1048576000. One byte less is
  // 1023999.99 KB, which is cut to 1,023,999 and not rounded up.
  const std::pair<uint64_t, const char*> cases[] = {
      {0, "0"},
      {1023, "1,023"},
      {1024, "1 KB"},
      {1048575999, "1,023,999 KB"},
      {1048576000, "1.00 GB"},
      {5 * 1048576000ull + 1048576000ull / 2, "5.50 GB"},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(FormatSizeText(bytes), text) << bytes;
    EXPECT_EQ(FormatTransferSize(bytes), text) << bytes;
  }
}

TEST(NumberTextTest, GroupedNumbers) {
  const std::pair<int64_t, const char*> cases[] = {
      {0, "0"},
      {999, "999"},
      {1000, "1,000"},
      {1234567, "1,234,567"},
      {-1234567, "-1,234,567"},
      {INT64_MAX, "9,223,372,036,854,775,807"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(FormatGroupedNumber(value), text);
}

TEST(NumberTextTest, HexEncodeAndDecode) {
  EXPECT_EQ(HexEncode("\x00\xAB"s), "00AB");
  EXPECT_EQ(HexEncode(""), "");
  // Only upper-case letters count as digits, so `0a` keeps just the 0, as `5g` keeps just the 5.
  const std::pair<const char*, std::string> cases[] = {
      {"00AB", "\x00\xAB"s},
      {"0a", "\x00"s},  // an invalid second digit keeps the first
      {"a0", "\x00"s},  // an invalid first digit gives 0
      {"5g", "\x05"s},
      {"ABC", "\xAB"s},  // a trailing odd character is ignored
      {"", ""s},
      {"FF10", "\xFF\x10"s},
  };
  for (const auto& [hex, bytes] : cases) EXPECT_EQ(HexDecode(hex), bytes) << hex;
  // Every byte value must survive the round trip, including zero and those that are negative as a
  // signed char.
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  EXPECT_EQ(HexDecode(HexEncode(all)), all);
}

}  // namespace
