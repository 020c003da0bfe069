/*
 * Checks the Base64 coder in both directions: encoded bytes must decode to themselves, and Decode
 * must accept text without its padding but refuse malformed text.
 */
#include "net/CBase64Coding.h"

#include <gtest/gtest.h>

namespace {

TEST(CBase64CodingTest, DecodeReversesEncodeForEveryTailLength) {
  // The length is given because the data begins with a zero byte, which would otherwise end the
  // string at once.
  const std::string data("\x00\xFFsome bytes: \x80\x7F", 16);
  // Lengths 0 to 16 pass through every remainder by 3, and so through each form of padding.
  for (size_t length = 0; length <= data.size(); ++length) {
    const std::string piece = data.substr(0, length);
    std::string decoded;
    ASSERT_TRUE(CBase64Coding::Decode(CBase64Coding::Encode(piece), decoded)) << length;
    EXPECT_EQ(decoded, piece) << length;
  }
}

TEST(CBase64CodingTest, DecodeTakesMissingPaddingAndRefusesMalformedText) {
  std::string out;
  EXPECT_TRUE(CBase64Coding::Decode("YTpi", out));
  EXPECT_EQ(out, "a:b");
  EXPECT_TRUE(CBase64Coding::Decode("YTpiYw", out));
  EXPECT_EQ(out, "a:bc");
  for (const char* bad : {"YTpi!", "Y", "YTp=i", "YT===", "YTpiY=", "YTpi YQ==", "=YTp"}) {
    EXPECT_FALSE(CBase64Coding::Decode(bad, out)) << bad;
    // `out` still holds "a:bc" at the first bad text, so a refusal has to clear it.
    EXPECT_TRUE(out.empty()) << bad;
  }
}

}  // namespace
