/*
 * Checks the text helpers behind FTP listings directly, with no server: LIST lines, fact lines,
 * the CRC-32 and file name patterns. Entries are built in memory and the LIST formatter is handed
 * the current time as an argument, so the expected lines can be written out whole.
 */
#include "ftp/FtpListingFormat.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "ftp/FtpCrc.h"
#include "ftp/FtpNamePattern.h"

namespace {

using ftp::DirEntry;

// 2019-01-05 09:07:00 UTC and a time in the current year.
constexpr int64_t kIn2019 = 1546679220;

// Just the year comes from the clock. timegm reads the fields as UTC, so the local time zone does
// not shift the 09:07 expected below.
int64_t ThisYearJanuary5() {
  std::tm fields{};
  const std::time_t now = std::time(nullptr);
  (void)::gmtime_r(&now, &fields);
  fields.tm_mon = 0;
  fields.tm_mday = 5;
  fields.tm_hour = 9;
  fields.tm_min = 7;
  fields.tm_sec = 0;
  return static_cast<int64_t>(::timegm(&fields));
}

DirEntry File(const std::string& name, int64_t size, int64_t modified) {
  DirEntry entry;
  entry.name = name;
  entry.size = size;
  entry.modified = modified;
  entry.created = modified;
  return entry;
}

TEST(FtpListingFormatTest, ListLineColumns) {
  // Now is 25 January of this year: an entry 20 days old shows its time of day, one from 2019
  // shows its year instead.
  const int64_t now = ThisYearJanuary5() + 86400 * 20;
  EXPECT_EQ(ftp::FormatListLine(File("name.txt", 1234, ThisYearJanuary5()), "", "name.txt", false, now),
            "-r-xr-xrwx   1 owner    group            1234 Jan  5 09:07 name.txt\r\n");
  EXPECT_EQ(ftp::FormatListLine(File("name.txt", 1234, kIn2019), "", "name.txt", false, now),
            "-r-xr-xrwx   1 owner    group            1234 Jan  5  2019 name.txt\r\n");
}

TEST(FtpListingFormatTest, ListLinePermissionsFollowTheEntry) {
  struct Case {
    bool folder, hidden, readOnly;
    const char* expected;
  };
  // Hidden takes r and x from the last group, read-only takes its w, and a folder changes just the
  // first letter.
  for (const Case& c : {Case{true, false, false, "dr-xr-xrwx"}, Case{false, true, false, "-r-xr-x-w-"},
                        Case{false, false, true, "-r-xr-xr-x"}}) {
    DirEntry entry = File("x", 0, kIn2019);
    entry.folder = c.folder;
    entry.hidden = c.hidden;
    entry.readOnly = c.readOnly;
    EXPECT_EQ(ftp::FormatListLine(entry, "", "x", false, kIn2019).substr(0, 10), c.expected);
  }
}

TEST(FtpListingFormatTest, LongNamesAreWholeAndLineBreaksNeverEndTheLine) {
  const std::string longName(300, 'n');
  const std::string line = ftp::FormatListLine(File(longName, 1, kIn2019), "", longName, false, kIn2019);
  // The name starts at offset 59, after the fixed columns, and 300 characters come through uncut.
  EXPECT_EQ(line.substr(59), longName + "\r\n");
  // CR and LF become one question mark apiece, and the folder prefix goes straight before the
  // name.
  EXPECT_EQ(ftp::FormatListLine(File("a", 1, kIn2019), "sub/", "a\r\nb", false, kIn2019).substr(59),
            "sub/a??b\r\n");
}

TEST(FtpListingFormatTest, FactLinesInTheChosenOrderInUtc) {
  const DirEntry entry = File("name.txt", 1234, kIn2019);
  // The numbers choose the facts: 1 is type, 2 size, 3 create and 4 modify. With none chosen, the
  // blank before the name remains.
  EXPECT_EQ(ftp::FormatFactLine(entry, {1, 2, 3, 4}, "name.txt"),
            "type=file;size=1234;create=20190105090700;modify=20190105090700; name.txt\r\n");
  EXPECT_EQ(ftp::FormatFactLine(entry, {2, 4}, "name.txt"), "size=1234;modify=20190105090700; name.txt\r\n");
  EXPECT_EQ(ftp::FormatFactLine(entry, {}, "name.txt"), " name.txt\r\n");
  DirEntry folder = entry;
  folder.folder = true;
  EXPECT_EQ(ftp::FormatFactLine(folder, {1}, "sub"), "type=dir; sub\r\n");
  EXPECT_EQ(ftp::FormatFactLine(folder, {1}, "."), "type=cdir; .\r\n");
  EXPECT_EQ(ftp::FormatFactLine(folder, {1}, ".."), "type=pdir; ..\r\n");
}

TEST(FtpCrcTest, StandardCheckValues) {
  EXPECT_EQ(ftp::kCrcTable[1], 0x77073096u);
  EXPECT_EQ(ftp::kCrcTable[255], 0x2D02EF8Du);
  ftp::Crc32 empty;
  EXPECT_EQ(empty.Value(), 0u);
  ftp::Crc32 digits;
  // The digits go in as two pieces to show that the state carries over between calls; the result
  // must equal the CRC-32 of 123456789 taken in one go.
  digits.Update("1234", 4);
  digits.Update("56789", 5);
  EXPECT_EQ(digits.Value(), 0xCBF43926u);
}

TEST(FtpNamePatternTest, WildcardsMatchAsAFileSearch) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  };
  // The pattern *.* also matches a name without a dot, a question mark needs a character to match,
  // and letter case counts.
  for (const Case& c : {Case{"*.*", "noext", true}, Case{"*.tmp", "a.tmp", true}, Case{"*.tmp", "a.tmpx", false},
                        Case{"a?c", "abc", true}, Case{"a?c", "ac", false}, Case{"*b*", "abc", true},
                        Case{"x", "x", true}, Case{"x", "X", false}}) {
    EXPECT_EQ(ftp::MatchesPattern(c.pattern, c.name), c.matches) << c.pattern << " " << c.name;
  }
}

}  // namespace
