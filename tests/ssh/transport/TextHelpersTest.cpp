/*
 * Tests the small conversion helpers of the SSH transport one by one: error texts, Base64, dates,
 * byte-exact text and the string holder. They share no state, and most tests run a table of inputs
 * against expected results. The edges get the most attention: output buffers one byte too small,
 * invalid dates, bytes beyond ASCII and embedded NULs.
 */
#include <gtest/gtest.h>

#include <string>

#include "TestBytes.h"
#include "ssh/transport/AnsiText.h"
#include "ssh/transport/Base64Encode.h"
#include "ssh/transport/CBstrHolder.h"
#include "ssh/transport/ErrorTextLookup.h"
#include "ssh/transport/SystemTimeToDate.h"

namespace ssh {
namespace {

TEST(ErrorTextLookupTest, KnownAndUnknownCodes) {
  EXPECT_STREQ(ErrorTextLookup(0), "No error.");
  // The blank at the end belongs to the expected text.
  EXPECT_STREQ(ErrorTextLookup(10065), "Remote host is currently unreachable. ");
  EXPECT_STREQ(ErrorTextLookup(30000), "Password too short. Please enter at least 4 characters.");
  EXPECT_STREQ(ErrorTextLookup(30011), "Cannot change protocol at this time. Stop server first.");
  EXPECT_STREQ(ErrorTextLookup(8), "Insufficient memory available.");
  EXPECT_STREQ(ErrorTextLookup(12345), "Unrecognized Error.");
}

TEST(Base64EncodeTest, Rfc4648VectorsAndOutputSize) {
  const std::pair<const char*, const char*> cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
                                                       {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
                                                       {"foobar", "Zm9vYmFy"}};
  for (const auto& [in, expected] : cases) {
    char out[16];
    const std::string s(in);
    // The result counts the characters without the terminating NUL, so "f" gives 4 and the empty
    // input 0.
    EXPECT_EQ(Base64Encode(reinterpret_cast<const uint8_t*>(s.data()), s.size(), out, sizeof out),
              static_cast<int>(std::string(expected).size()));
    EXPECT_STREQ(out, expected);
  }
  // Chosen for the last two digits of the alphabet: the bits split into 62, 63, 60 and 0, which
  // are '+', '/', '8' and 'A'.
  const uint8_t three[3] = {0xfb, 0xff, 0x00};
  char out[5];
  // Four digits and the NUL need 5 bytes, so a buffer of 4 is refused.
  EXPECT_EQ(Base64Encode(three, 3, out, 4), -1);
  EXPECT_EQ(Base64Encode(three, 3, out, 5), 4);
  EXPECT_STREQ(out, "+/8A");
}

TEST(SystemTimeToDateTest, ConversionsAndInvalidTimes) {
  struct Case {
    SystemTime time;
    int result;
    double date;
  };
  const auto at = [](int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    SystemTime t;
    t.year = static_cast<uint16_t>(y);
    t.month = static_cast<uint16_t>(mo);
    t.day = static_cast<uint16_t>(d);
    t.hour = static_cast<uint16_t>(h);
    t.minute = static_cast<uint16_t>(mi);
    t.second = static_cast<uint16_t>(s);
    return t;
  };
  // Days count from 30 December 1899. Before that day the time of day still adds to the magnitude:
  // 29 December at 06:00 is -(1 + 0.25) = -1.25. 1900 was no leap year, so its 29 February is
  // invalid, unlike that of 2000.
  const Case cases[] = {
      {at(1899, 12, 30), 1, 0.0},       {at(1900, 1, 1), 1, 2.0},       {at(1899, 12, 29, 6), 1, -1.25},
      {at(2000, 2, 29, 12), 1, 36585.5}, {at(1900, 2, 29), 0, 0},        {at(2001, 13, 1), 0, 0},
      {at(2001, 1, 0), 0, 0},            {at(2001, 1, 1, 24), 0, 0},     {at(2001, 1, 1, 0, 60), 0, 0},
      {at(10000, 1, 1), 0, 0},           {at(2001, 4, 31), 0, 0},
  };
  for (const Case& c : cases) {
    // A value that no case yields, to show that a failed conversion leaves the output alone.
    double date = 123.0;
    EXPECT_EQ(SystemTimeToDate(c.time, &date), c.result) << c.time.year << "-" << c.time.month << "-" << c.time.day;
    EXPECT_DOUBLE_EQ(date, c.result == 1 ? c.date : 123.0);
  }
}

TEST(AnsiTextTest, BlobTextIsAByteExactMapping) {
  // Each byte value occurs once, so a value that is lost or altered on the way there and back
  // shows up.
  kest::test::Bytes all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
  const std::string text = BytesToText(all);
  const auto back = TextToBytes(text);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(kest::test::Bytes(back->data(), back->data() + back->size()), all);
  EXPECT_FALSE(TextToBytes("\xc4\x80").has_value()) << "U+0100 has no byte";
  EXPECT_FALSE(TextToBytes("\xff").has_value()) << "not UTF-8";
}

TEST(CBstrHolderTest, EmptyNullAndCopiedTexts) {
  CBstrHolder empty;
  EXPECT_TRUE(empty.IsAbsent());
  EXPECT_STREQ(empty.GetAnsi(), "");
  EXPECT_TRUE(CBstrHolder::FromAnsi(nullptr).Text().empty());

  // The length is given because the literal holds a NUL: 3 + 1 + 4 = 8 characters. Without it the
  // view would end after "key".
  CBstrHolder text(std::string_view("key\0file", 8));
  const CBstrHolder copy(text);
  EXPECT_EQ(copy.Text().size(), 8u) << "copies keep embedded NULs";
  // Read as a C string, the text ends at the embedded NUL, though the holder keeps all 8
  // characters.
  EXPECT_STREQ(text.GetAnsi(), "key");
  EXPECT_EQ(CBstrHolder::FromAnsi("plain ascii").Text(), "plain ascii");
}

}  // namespace
}  // namespace ssh
