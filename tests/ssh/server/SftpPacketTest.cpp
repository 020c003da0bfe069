// The SFTP wire pieces: field reading, attribute blocks of both versions and listing lines.
#include "ssh/server/SftpPacket.h"

#include <gtest/gtest.h>

#include <ctime>

#include "SftpTestClient.h"
#include "ssh/server/SftpAttrs.h"
#include "ssh/server/SftpLongName.h"
#include "ssh/server/SftpStatus.h"

namespace {

using sftp_test::Bytes;
using sftp_test::Field;

// The payload of a packet built from `fields` (length and type dropped).
Bytes Payload(std::initializer_list<Field> fields) {
  // The packet starts with a 4-byte length and a type byte (0 here, of no interest), so the fields
  // begin at offset 5, where SftpReader expects to start.
  Bytes packet = sftp_test::Packet(0, fields);
  return Bytes(packet.begin() + 5, packet.end());
}

TEST(SftpReaderTest, AShortFieldSetsTheStickyError) {
  const Bytes payload = Payload({Field::Int(7), Field::Int(100)});  // a string of 100 announced
  ssh::SftpReader in(payload);
  EXPECT_EQ(in.Int(), 7u);
  // The payload ends right after the announced length, so not one of the 100 bytes is there; the
  // reader gives an empty string instead of reading past the end.
  EXPECT_TRUE(in.String().empty());
  EXPECT_TRUE(in.Truncated());
  // Once truncated, later reads give 0, so a caller may read all its fields first and ask
  // Truncated() once.
  EXPECT_EQ(in.Int(), 0u);
}

TEST(SftpAttrsTest, Version4BlocksAreReadFieldByField) {
  // size, owner and group, permissions, access, create and modify times with nanoseconds, an
  // ACL and one extension pair: only size, permissions and times are kept.
  const uint32_t flags = 0x1 | 0x80 | 0x4 | 0x8 | 0x10 | 0x20 | 0x100 | 0x40 | 0x80000000;
  // The fields follow the order of the wire, not that of the flag values: the ACL (0x40) comes
  // after the times. Because of 0x100, each 64-bit time is followed by a 32-bit nanosecond field
  // (5, 6 and 7).
  const Bytes payload = Payload({Field::Int(flags), Field::Byte(1), Field::Int64(1234),
                                 Field::Str("owner"), Field::Str("group"), Field::Int(0644),
                                 Field::Int64(111), Field::Int(5), Field::Int64(222), Field::Int(6),
                                 Field::Int64(333), Field::Int(7), Field::Str("acl"), Field::Int(1),
                                 Field::Str("name"), Field::Str("value"), Field::Int(0xABCD)});
  ssh::SftpReader in(payload);
  ssh::SftpAttrs attrs;
  attrs.Get(4, in);
  EXPECT_FALSE(in.Truncated());
  EXPECT_EQ(attrs.size, 1234u);
  EXPECT_EQ(attrs.permissions, 0644u);
  EXPECT_EQ(attrs.accessTime, 111u);
  EXPECT_EQ(attrs.modifyTime, 333u);
  EXPECT_EQ(in.Int(), 0xABCDu);  // the next field is where it belongs
}

TEST(SftpAttrsTest, BlocksRoundTripInBothVersions) {
  ssh::SftpAttrs attrs;
  // A size above 32 bits: cut to its low half it would come back as 2.
  attrs.size = 0x100000002ull;
  attrs.permissions = 0x81ED;
  attrs.accessTime = 10;
  attrs.modifyTime = 20;
  attrs.type = 1;
  for (const int version : {3, 4}) {
    // Version 4 sends 0x25, that is size (0x1), permissions (0x4) and modify time (0x20). The
    // access time is not among them, so it is not compared below.
    attrs.flags = version == 3 ? 0x0F : 0x25;
    ssh::SftpWriter out(ssh::kFxpAttrs);
    attrs.Put(version, out);
    const std::vector<uint8_t>& bytes = out.Finish();
    ssh::SftpReader in(std::span<const uint8_t>(bytes).subspan(5));
    ssh::SftpAttrs back;
    back.Get(version, in);
    EXPECT_FALSE(in.Truncated()) << version;
    // Nothing left over means that Get consumed exactly what Put wrote.
    EXPECT_EQ(in.Left(), 0u) << version;
    EXPECT_EQ(back.size, attrs.size) << version;
    EXPECT_EQ(back.permissions, attrs.permissions) << version;
    EXPECT_EQ(back.modifyTime, 20u) << version;
  }
}

TEST(SftpStatusTest, CodesAboveTenTakeTheLastText) {
  EXPECT_EQ(ssh::SftpStatusText(0), "Success");
  EXPECT_EQ(ssh::SftpStatusText(8), "Operation unsupported");
  EXPECT_EQ(ssh::SftpStatusText(10), "Quota Exceeded");
  EXPECT_EQ(ssh::SftpStatusText(11), "Quota Exceeded");
}

TEST(SftpLongNameTest, LinesOfAUnixLongListing) {
  std::tm when{};
  // std::tm counts years from 1900 and months from 0, so month 2 is March.
  when.tm_year = 2026 - 1900;
  when.tm_mon = 2;
  when.tm_mday = 5;
  when.tm_hour = 9;
  when.tm_min = 7;
  EXPECT_EQ(ssh::FormatListDate(when, 2026), "Mar  5 09:07");
  // The second argument is the current year: a date of that year shows its time, a date of another
  // year shows the year in the same width.
  EXPECT_EQ(ssh::FormatListDate(when, 2027), "Mar  5  2026");
  EXPECT_EQ(ssh::SftpLongName('-', 0x81B6, 5, when, 2026, "a.txt"),
            "-rw-rw-rw-   1     root     root         5 Mar  5 09:07 a.txt");
  EXPECT_EQ(ssh::SftpLongName('d', 0x4124, 123456789, when, 2025, "dir"),
            "dr--r--r--   1     root     root 123456789 Mar  5  2026 dir");
  // The type letter comes from the first argument, not from the mode. Eight digits follow a single
  // space, so this date starts one column further left than in the two lines above.
  EXPECT_EQ(ssh::SftpLongName('l', 0x81B6, 12345678, when, 2026, "ln"),
            "lrw-rw-rw-   1     root     root 12345678 Mar  5 09:07 ln");
}

}  // namespace
