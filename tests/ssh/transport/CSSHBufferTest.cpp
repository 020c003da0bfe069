#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "TestBytes.h"
#include "ssh/transport/CSSHBuffer.h"
#include "ssh/transport/OpenSslTypes.h"

namespace ssh {
namespace {

using kest::test::Bytes;
using kest::test::FromHex;
using kest::test::ToHex;

std::string UnreadHex(const CSSHBuffer& b) { return ToHex(b.GetData(), b.GetLength()); }

TEST(CSSHBufferTest, ReservationFitsOnlyStrictlyBelowCapacity) {
  CSSHBuffer fits;
  fits.Append(Bytes(4094).data(), 4094);
  EXPECT_EQ(fits.Capacity(), 4096u);

  CSSHBuffer grows;
  grows.Append(Bytes(4095).data(), 4095);
  EXPECT_EQ(grows.Capacity(), 4096u + 4096u + 32768u);
  EXPECT_EQ(grows.GetLength(), 4095u);
}

TEST(CSSHBufferTest, MovesUnreadBytesToTheFrontInsteadOfGrowing) {
  CSSHBuffer b;
  Bytes data(3500);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  b.Append(data.data(), 3500);
  b.Consume(3000);
  b.Append(Bytes(700, 0xAB).data(), 700);
  EXPECT_EQ(b.Capacity(), 4096u);
  ASSERT_EQ(b.GetLength(), 1200u);
  EXPECT_EQ(std::memcmp(b.GetData(), data.data() + 3000, 500), 0);
  EXPECT_EQ(b.GetData()[500], 0xAB);
}

TEST(CSSHBufferTest, WritingAfterEverythingWasReadStartsAtOffsetZero) {
  CSSHBuffer b;
  b.PutInt(7);
  const uint8_t* start = b.GetData();
  EXPECT_EQ(b.GetInt(), 7u);
  b.PutByte(1);
  EXPECT_EQ(b.GetData(), start);
}

TEST(CSSHBufferTest, WritesLeaveANulAfterTheBytes) {
  CSSHBuffer b;
  b.PutCString("abc");
  EXPECT_EQ(b.GetData()[b.GetLength()], 0);
  b.AppendCString("xyz");
  EXPECT_EQ(b.GetData()[b.GetLength()], 0);
  EXPECT_EQ(UnreadHex(b), "00000003616263" "78797a");
}

TEST(CSSHBufferTest, ConsumeBeyondTheUnreadBytesChangesNothing) {
  CSSHBuffer b;
  b.AppendCString("abcd");
  b.Consume(5);
  b.ConsumeEnd(5);
  EXPECT_EQ(b.GetLength(), 4u);
  b.Consume(1);
  b.ConsumeEnd(1);
  EXPECT_EQ(UnreadHex(b), "6263");
}

TEST(CSSHBufferTest, IntegersAndBytesRoundTrip) {
  CSSHBuffer b;
  b.PutByte(0xFE);
  b.PutInt(0x01020304);
  b.PutString(FromHex("c0ffee"));
  EXPECT_EQ(UnreadHex(b), "fe" "01020304" "00000003c0ffee");
  EXPECT_EQ(b.GetByte(), 0xFE);
  EXPECT_EQ(b.GetInt(), 0x01020304u);
  uint32_t len = 0;
  const SecureBytes s = b.GetString(&len);
  EXPECT_EQ(len, 3u);
  EXPECT_EQ(ToHex(s.data(), s.size()), "c0ffee");
  EXPECT_EQ(s.data()[3], 0) << "strings come NUL-terminated";
  EXPECT_FALSE(b.Truncated());
}

TEST(CSSHBufferTest, ShortReadsReturnZeroConsumeNothingAndSetTheStickyError) {
  CSSHBuffer b;
  EXPECT_EQ(b.GetByte(), 0);
  EXPECT_TRUE(b.Truncated());
  b.Clear();
  b.AppendCString("abc");
  EXPECT_EQ(b.GetInt(), 0u);
  EXPECT_TRUE(b.Truncated());
  EXPECT_EQ(b.GetLength(), 3u);
  uint32_t len = 99;
  EXPECT_TRUE(b.GetString(&len).empty());
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(b.GetLength(), 3u);
  // The error stays until cleared, even after good reads.
  EXPECT_EQ(b.GetByte(), 'a');
  EXPECT_TRUE(b.Truncated());
  b.ClearError();
  EXPECT_FALSE(b.Truncated());
}

TEST(CSSHBufferTest, StringLengthLimits) {
  struct Case {
    uint32_t declared;
    uint32_t present;
    bool accepted;
  };
  for (const Case& c : {Case{262144, 262144, true}, Case{262145, 262145, false}, Case{10, 9, false},
                        Case{0, 0, true}}) {
    CSSHBuffer b;
    b.PutInt(c.declared);
    b.Append(Bytes(c.present, 'x').data(), c.present);
    uint32_t len = 1;
    const SecureBytes s = b.GetString(&len);
    EXPECT_EQ(b.Truncated(), !c.accepted) << c.declared;
    EXPECT_EQ(len, c.accepted ? c.declared : 0u);
    EXPECT_EQ(s.size(), c.accepted ? c.declared : 0u);
    // The length field is consumed either way; a refused body is not.
    EXPECT_EQ(b.GetLength(), c.accepted ? 0u : c.present);
  }
}

TEST(CSSHBufferTest, MpintEncodings) {
  struct Case {
    const char* hex;
    bool negative;
    const char* wire;
  };
  for (const Case& c : {Case{"7f", false, "000000017f"}, Case{"80", false, "000000020080"},
                        Case{"", false, "00000000"}, Case{"1234", false, "000000021234"},
                        Case{"01", true, "00000001ff"}, Case{"80", true, "00000002ff80"},
                        Case{"1234", true, "00000002edcc"}}) {
    BignumPtr bn(BN_new());
    BIGNUM* raw = bn.get();
    ASSERT_TRUE(*c.hex == '\0' || BN_hex2bn(&raw, c.hex) != 0);
    BN_set_negative(bn.get(), c.negative ? 1 : 0);
    CSSHBuffer b;
    b.PutBignum(bn.get());
    EXPECT_EQ(UnreadHex(b), c.wire) << c.hex << (c.negative ? " negative" : "");
  }
}

TEST(CSSHBufferTest, GetBignumReadsMagnitudesAndRefusesNegativeValues) {
  CSSHBuffer b;
  b.PutString(FromHex("0080"));
  b.PutString(Bytes());
  b.PutString(FromHex("ff"));
  BignumPtr bn(BN_new());
  EXPECT_EQ(b.GetBignum(bn.get()), 2);
  EXPECT_EQ(BN_get_word(bn.get()), 0x80u);
  EXPECT_EQ(b.GetBignum(bn.get()), 0) << "an empty string leaves the value";
  EXPECT_EQ(BN_get_word(bn.get()), 0x80u);
  EXPECT_FALSE(b.Truncated());
  EXPECT_EQ(b.GetBignum(bn.get()), -1);
  EXPECT_TRUE(b.Truncated());
  EXPECT_EQ(BN_get_word(bn.get()), 0x80u);
}

TEST(CSSHBufferTest, GetLineCases) {
  struct Case {
    std::string bytes;
    const char* line;  // nullptr: no line
  };
  for (const Case& c : {Case{"abc\r\n", "abc"}, Case{"\n", ""}, Case{"a\rb\n", "a\rb"}, Case{"abc", nullptr}}) {
    CSSHBuffer b;
    b.AppendCString(c.bytes);
    const char* line = b.GetLine();
    if (c.line == nullptr) {
      EXPECT_EQ(line, nullptr);
      EXPECT_EQ(b.GetLength(), c.bytes.size());
      continue;
    }
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(std::string(line), c.line);
    EXPECT_EQ(b.GetLength(), 0u);
  }
}

TEST(CSSHBufferTest, EcPointLengthAndFormChecks) {
  EcGroupPtr group(EC_GROUP_new_by_curve_name(NID_secp521r1));
  const EC_POINT* g = EC_GROUP_get0_generator(group.get());
  CSSHBuffer encoded;
  ASSERT_EQ(encoded.PutECPoint(group.get(), g), 0);
  ASSERT_EQ(encoded.GetLength(), 4u + 133u);
  const Bytes wire(encoded.GetData() + 4, encoded.GetData() + encoded.GetLength());

  EcPointPtr point(EC_POINT_new(group.get()));
  {
    CSSHBuffer b;
    b.PutString(wire);
    EXPECT_EQ(b.GetECPoint(group.get(), point.get()), 0);
    EXPECT_EQ(EC_POINT_cmp(group.get(), point.get(), g, nullptr), 0);
  }
  {
    Bytes longer = wire;
    longer.push_back(0);
    CSSHBuffer b;
    b.PutString(longer);
    EXPECT_EQ(b.GetECPoint(group.get(), point.get()), -1);
  }
  for (const uint8_t form : {uint8_t{0x02}, uint8_t{0x03}}) {
    Bytes compressed(wire.begin(), wire.begin() + 67);
    compressed[0] = form;
    CSSHBuffer b;
    b.PutString(compressed);
    EXPECT_EQ(b.GetECPoint(group.get(), point.get()), -1);
  }
  CSSHBuffer empty;
  empty.PutString(Bytes());
  EXPECT_EQ(empty.GetECPoint(group.get(), point.get()), -1);
}

}  // namespace
}  // namespace ssh
