// The DATA text of a user in the user database.
#include "records/CSUser.h"
#include "store/CRegFuncSrvr.h"
#include "tests/store/StoreTestSupport.h"
#include "tests/store/UserSamples.h"

namespace {

// Applies every line of the text as the database load does.
CSUser ParseAll(CRegFuncSrvr& store, std::string_view text) {
  CSUser user;
  for (std::string_view rest = text; !rest.empty();) {
    // A true result ends the text only once the id is set. An end mark that comes before the Id
    // line is passed over, one that comes after it stops the loop.
    if (store.ParseUserData(user, rest) && user.id != 0) break;
    // The parser gets all of the remaining text, not one line, so the loop itself moves past each
    // LF. Text without a final LF leaves an empty view, which ends the loop.
    const size_t next = rest.find('\n');
    rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
  }
  return user;
}

TEST_F(StoreTest, DataTextHoldsEveryFieldOfTheFileForm) {
  auto store = OpenStore();
  const CSUser saved = kest::test::SampleUser(5, 2, "\xE5\x90\x8D O'Brien");
  std::string text;
  ASSERT_TRUE(store->FormatUserData(saved, text));
  // Id comes first, so a reader knows the id before any later line can end the text.
  EXPECT_EQ(text.rfind("Id,5\r\nIdd,2\r\nIdg,", 0), 0u);
  EXPECT_EQ(text.find("Ab3!xY"), std::string::npos);  // the code and the password are encrypted
  EXPECT_EQ(text.find("Pa$$"), std::string::npos);
  kest::test::ExpectSameUser(ParseAll(*store, text), saved);
}

TEST_F(StoreTest, DataLinesKeepLineBreaksAndOlderTextsLoad) {
  auto store = OpenStore();
  std::string text;
  CRegFuncSrvr::FormatUserDataLine("exe", "first\r\nsecond", text);
  // The CR LF pair becomes the single byte \x02, which keeps the value on one line. Loading turns
  // it back, as postUploadCommand shows below.
  EXPECT_EQ(text, "exe,first\x02second\r\n");

  // Values the writer of older versions left out still apply; names are exact; a lone CR or LF
  // ends a value; lines without a comma set nothing.
  const std::string older =
      "Id,7\r\nUser,bob\r\nPwD,-1\r\nPwED,30\r\nDtPw,123\r\nsftpv4,1\r\notp1,4\r\notp2,99\r\notp5,3\r\n"
      "otp3,a@b.c\r\nuserlog,/var/log/bob.log\r\nexe,run\x02more\r\nexed,one\rtwo\r\nuser,ignored\r\n"
      "Perms9,/a/,R\r\nPerms3,/b/,RW\r\nnocomma\r\nUsed,-5000000000\r\nRatO,7\r\nMaxC,99999999999\r\n";
  const CSUser user = ParseAll(*store, older);
  EXPECT_EQ(user.id, 7);
  EXPECT_EQ(user.name, "bob");
  EXPECT_EQ(user.firstPasswordChange, -1);
  EXPECT_EQ(user.passwordInterval, 30);
  EXPECT_EQ(user.passwordDate, 123);
  EXPECT_EQ(user.sftpV4, 1);
  EXPECT_EQ(user.otpSender, 4);
  EXPECT_EQ(user.otpTime, 99);
  EXPECT_EQ(user.otpRenewDays, 3);
  EXPECT_EQ(user.otpAddress, "a@b.c");
  EXPECT_EQ(user.userLog, "/var/log/bob.log");
  EXPECT_EQ(user.postUploadCommand, "run\r\nmore");
  EXPECT_EQ(user.postDownloadCommand, "one");
  // Entries keep the order of their lines: Perms9 stays ahead of Perms3, so the number in the name
  // does not sort them.
  EXPECT_EQ(user.Permissions(), (std::vector<std::string>{"/a/,R", "/b/,RW"}));
  EXPECT_EQ(user.used, -5'000'000'000);
  EXPECT_EQ(user.ratiosOn, 7u);
  // 99999999999 does not fit in 32 bits and ends at the largest int32_t, while used above needs
  // more than 32 bits and keeps its value.
  EXPECT_EQ(user.maxPerAddress, 2147483647);
}

TEST_F(StoreTest, DataTextStopsAfterTheEndMarkOnceTheIdIsKnown) {
  auto store = OpenStore();
  const CSUser user = ParseAll(*store, "User,a\x01\r\nId,3\r\nMaxL,4\x01\r\nMaxC,5\r\n");
  // The first mark is met while the id is still 0, so it stays in the name and the loop goes on.
  // The second comes after Id,3: it is not part of the number 4, and MaxC is not read.
  EXPECT_EQ(user.name, "a\x01");
  EXPECT_EQ(user.maxLogins, 4);
  EXPECT_EQ(user.maxPerAddress, 0);
}

TEST_F(StoreTest, DataTextWithTwoHundredPermissions) {
  auto store = OpenStore();
  CSUser user = kest::test::SampleUser(5, 2, "bob");
  user.ClearPermissions();
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(user.SetPermission("/p" + std::to_string(i) + "/", "R"));
  std::string text;
  ASSERT_TRUE(store->FormatUserData(user, text));
  EXPECT_NE(text.find("Perms0,/p0/,R\r\n"), std::string::npos);
  EXPECT_NE(text.find("Perms199,/p199/,R\r\n"), std::string::npos);
  EXPECT_EQ(ParseAll(*store, text).Permissions(), user.Permissions());
}

}  // namespace
