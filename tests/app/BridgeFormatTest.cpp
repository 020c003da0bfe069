/*
 * Holds the bridge's text formats to their exact bytes: escaped fields, rows of six fields, the
 * region that carries the rows, and the commands sent the other way. Encoders and decoders are run
 * against each other, so a change on one side alone shows up here, and a malformed field, row or
 * command has to decode to nothing rather than to a part of it. The region tests work on plain
 * vectors, without shared memory or a running service, and no state passes from one test to the
 * next.
 */
#include "app/service/BridgeFormat.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

TEST(BridgeFormatTest, FieldsRoundTripWithEverySpecialByteEscaped) {
  const struct {
    std::string text;
    std::string escaped;
  } cases[] = {
      {"bob", "bob"},
      {"a,b", "a%2Cb"},
      {"50%", "50%25"},
      {std::string("tab\there\x7F", 9), "tab%09here%7F"},
      {"new\r\nline", "new%0D%0Aline"},
      {"J\xC3\xBCrgen", "J\xC3\xBCrgen"},  // UTF-8 stays as it is
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EscapeBridgeField(c.text), c.escaped) << c.text;
    EXPECT_EQ(DecodeBridgeField(c.escaped), c.text) << c.escaped;
  }
  // Cut-off escapes, a digit that is not hex, and bytes the encoder would have escaped: the
  // decoder refuses a raw comma or tab instead of passing it through.
  for (const std::string_view bad : {"%", "%4", "%G1", "a,b", "tab\there"}) {
    EXPECT_FALSE(DecodeBridgeField(bad)) << bad;
  }
}

TEST(BridgeFormatTest, ARowHoldsExactlySixFields) {
  const ActivityRecord record{"127.0.0.1", "example (2121)", "a,b%",
                              "00:00:05",  "Idle",           "PASS *********"};
  const std::string row = EncodeActivityRecord(record);
  EXPECT_EQ(row, "127.0.0.1,example (2121),a%2Cb%25,00:00:05,Idle,PASS *********");
  EXPECT_EQ(DecodeActivityRecord(row), record);
  // Five commas delimit six empty fields, which is a valid row; five or seven fields are not.
  EXPECT_EQ(DecodeActivityRecord(",,,,,"), ActivityRecord{});
  for (const std::string_view bad : {"", "a,b,c,d,e", "a,b,c,d,e,f,g", "a,b,c,d,e,%zz"}) {
    EXPECT_FALSE(DecodeActivityRecord(bad)) << bad;
  }
}

TEST(BridgeFormatTest, RecordsShowTheDomainPortAndTheTimeConnectedWithinADay) {
  session::SessionActivity session;
  session.peerAddress = "::1";
  session.userName = "bob";
  session.action = "RETR";
  session.commandLine = "RETR big.bin";
  const int64_t now = 1'000'000;
  // No time is shown for a start of 0 or for one at or after now. Whole days drop out: 86400 + 61
  // seconds show as the 61 left over, 00:01:01.
  const struct {
    int64_t connectTime;
    std::string shown;
  } cases[] = {{0, ""},
               {now, ""},
               {now + 5, ""},
               {now - 1, "00:00:01"},
               {now - 3661, "01:01:01"},
               {now - 86400 - 61, "00:01:01"}};
  for (const auto& c : cases) {
    session.connectTime = c.connectTime;
    const ActivityRecord record = MakeActivityRecord(session, "example", 50000, now);
    EXPECT_EQ(record.connected, c.shown) << c.connectTime;
    EXPECT_EQ(record.domain, "example (50000)");
    EXPECT_EQ(record.address, "::1");
    EXPECT_EQ(record.action, "RETR");
    EXPECT_EQ(record.detail, "RETR big.bin");
  }
}

TEST(BridgeFormatTest, AnOverFullExportDropsRowsAndNeverPassesTheUsedPart) {
  // The filler shows where the writer has been: the last byte must still be 'x' once no more rows
  // fit.
  std::vector<char> region(kBridgeRegionSize, 'x');
  ActivityRecord record{"192.0.2.1", "example (21)", std::string(1000, 'u'), "", "Idle", ""};
  ActivityRegionWriter writer(region);
  size_t appended = 0;
  while (writer.Append(record)) ++appended;
  // A shorter row still fits into what is left.
  record.user = "b";
  EXPECT_TRUE(writer.Append(record));
  ++appended;
  EXPECT_EQ(region.back(), 'x');
  const std::vector<ActivityRecord> rows =
      ReadActivityRows(std::span<const char>(region).first(kBridgeUsedSize));
  ASSERT_EQ(rows.size(), appended);
  EXPECT_EQ(rows.back().user, "b");

  // Making a writer already empties the region: the NUL at its start hides the old rows before any
  // Append.
  ActivityRegionWriter empty(region);
  EXPECT_EQ(region[0], '\0');
  EXPECT_TRUE(ReadActivityRows(std::span<const char>(region).first(kBridgeUsedSize)).empty());
}

TEST(BridgeFormatTest, TheReaderStaysInsideBytesWithoutAnEnd) {
  std::vector<char> bytes(64, 'a');
  EXPECT_TRUE(ReadActivityRows(bytes).empty());
  // Only the first piece is a row: "bad" lacks the six fields, and the last piece has no NUL to
  // end it.
  const std::string rows = std::string("a,b,c,d,e,f") + '\0' + "bad" + '\0' + "g,h,i,j,k,l";
  const std::vector<ActivityRecord> read(ReadActivityRows({rows.data(), rows.size()}));
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].address, "a");
  EXPECT_FALSE(BridgeCommandText(bytes));
  EXPECT_EQ(BridgeCommandText({rows.data(), rows.size()}), "a,b,c,d,e,f");
}

TEST(BridgeFormatTest, CommandsParseOnlyWhenTheyFitTheirKind) {
  using Kind = BridgeCommandKind;
  const struct {
    std::string_view text;
    std::optional<BridgeCommand> parsed;
  } cases[] = {
      {"0::127.0.0.1,bob", BridgeCommand{Kind::kDisconnect, "127.0.0.1", "bob", {}}},
      {"0::::1,a%2Cb", BridgeCommand{Kind::kDisconnect, "::1", "a,b", {}}},
      {"1::", BridgeCommand{Kind::kDumpServerBans, "", "", {}}},
      {"3::", BridgeCommand{Kind::kDumpTempBans, "", "", {}}},
      {"2::192.0.2.1\r\n2001:db8::2\r\n",
       BridgeCommand{Kind::kRemoveServerBans, "", "", {"192.0.2.1", "2001:db8::2"}}},
      {"4::192.0.2.1\r\n", BridgeCommand{Kind::kRemoveTempBans, "", "", {"192.0.2.1"}}},
      // An IPv6 address may start like a kind: only the start of the text counts.
      {"1::1,bob", std::nullopt},
      {"127.0.0.1,bob", std::nullopt},
      {"0::127.0.0.1", std::nullopt},
      {"0::127.0.0.1,", std::nullopt},
      {"0::,bob", std::nullopt},
      {"0::127.0.0.1,%zz", std::nullopt},
      {"3::x", std::nullopt},
      {"2::", std::nullopt},
      {"2::192.0.2.1", std::nullopt},
      {"2::not-an-address\r\n", std::nullopt},
      {"4::192.0.2.1\r\n; rm -rf /\r\n", std::nullopt},
      {"5::", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseBridgeCommand(c.text), c.parsed) << c.text;
    // Accepted text must come back byte for byte. In "0::::1,a%2Cb" the kind ends at the first
    // "::", which leaves the address "::1" and the user "a,b".
    if (c.parsed) {
      EXPECT_EQ(FormatBridgeCommand(*c.parsed), c.text);
    }
  }
}

}  // namespace
