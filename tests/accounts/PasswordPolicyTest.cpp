/*
 * Pins the password rules, the store's password change and the one-time codes. The first tests
 * call the complexity and comparison functions directly, while the ChangePasswordTest cases go
 * through a store whose clock stands still, so stored dates can be compared exactly. Those cases
 * save a user, call ChangePassword, then check its result, its message and often the record read
 * back. The last tests cover the random codes and the mail that carries them.
 */
#include "accounts/PasswordPolicy.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "accounts/OneTimeCode.h"
#include "records/CSUser.h"
#include "store/CRegFuncSrvr.h"
#include "tests/store/StoreTestSupport.h"

namespace {

TEST(PasswordPolicyTest, LevelsNeedTheirClassesOfCharacters) {
  struct Case {
    const char* password;
    int level;
    bool expected;
  };
  // Level 1 wants an upper-case letter, a lower-case letter and a digit; level 2 also wants some
  // other character, and a space or the bytes of a non-ASCII letter count as one. Levels 0 and -1
  // are never met, even by a password that passes level 3.
  const Case cases[] = {
      {"Abcdef1", 1, true},   {"Abcdefg", 1, false},   {"abcdef1", 1, false}, {"ABCDEF1", 1, false},
      {"Abcdef1", 2, false},  {"Abcdef1!", 2, true},   {"Abc def1", 2, true}, {"Abcdef1\xC3\xA9", 2, true},
      {"Abcdef1!", 3, true},  {"Abcdef1!", 0, false},  {"Abcdef1!", -1, false}, {"", 1, false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsComplexPassword(c.password, c.level), c.expected) << c.password << " " << c.level;
}

TEST(PasswordPolicyTest, SecretsCompareWhole) {
  EXPECT_TRUE(SecretsEqual("abc", "abc"));
  EXPECT_TRUE(SecretsEqual("", ""));
  EXPECT_FALSE(SecretsEqual("abc", "abd"));
  EXPECT_FALSE(SecretsEqual("abc", "abcd"));
  EXPECT_FALSE(SecretsEqual("abc", ""));
  // The strings are compared by their full length, so the NUL does not end the first one early and
  // make it equal to "a".
  EXPECT_FALSE(SecretsEqual(std::string("a\0b", 3), "a"));
}

class ChangePasswordTest : public StoreTest {
protected:
  void SetUp() override {
    WriteConfig("[Global]\r\n");
    StoreOptions options;
    options.clock = [] { return kNow; };
    store_ = OpenStore(std::move(options));
  }

  // Saves under the same id each time, so a second call puts the old password and a fresh change
  // date back over the earlier record.
  void AddUser(int32_t firstChange, int32_t interval) {
    CSUser user;
    user.id = 1;
    user.domainId = 1;
    user.name = "Bob";
    user.password = "Old-Pass1";
    user.firstPasswordChange = firstChange;
    user.passwordInterval = interval;
    ASSERT_TRUE(store_->SaveUser(user));
  }

  CSUser Stored() {
    CSUser user;
    user.id = 1;
    user.domainId = 1;
    EXPECT_TRUE(store_->LoadUser(user));
    return user;
  }

  static constexpr std::time_t kNow = 1'700'000'000;
  std::unique_ptr<CRegFuncSrvr> store_;
};

TEST_F(ChangePasswordTest, RefusalsComeInOrderWithTheirTexts) {
  AddUser(0, 30);
  struct Case {
    std::string password;
    int level;
    const char* message;
  };
  // "Abc-de1" has 7 characters and is too short; 99 letters plus "A1" make 101 and are too long.
  // At level 3 a password without a special character is refused with an empty message. The
  // "stale" text set before each call shows that the message is overwritten even then.
  const Case cases[] = {
      {"Old-Pass1", 0, "Duplicate password"},
      {"Abc-de1", 0, "Passwd too short"},
      {std::string(99, 'a') + "A1", 0, "Passwd too long"},
      {"abcdefgh1", 1, "Passwd needs upper caps, lower caps, and number..."},
      {"Abcdefgh1", 2, "Passwd needs upper caps, lower caps, number and special character..."},
      {"Abcdefgh1", 3, ""},
  };
  for (const Case& c : cases) {
    std::string message = "stale";
    EXPECT_EQ(store_->ChangePassword(1, "bob", c.password, c.level, message, false), 0) << c.password;
    EXPECT_EQ(message, c.message);
  }
  EXPECT_EQ(Stored().password, "Old-Pass1");
}

TEST_F(ChangePasswordTest, DuplicateIsCheckedBeforeTheLength) {
  CSUser user;
  user.id = 1;
  user.domainId = 1;
  user.name = "bob";
  // Five characters break the length rule as well, so the message reveals which check comes first.
  user.password = "short";
  user.passwordInterval = 1;
  ASSERT_TRUE(store_->SaveUser(user));
  std::string message;
  EXPECT_EQ(store_->ChangePassword(1, "bob", "short", 0, message, false), 0);
  EXPECT_EQ(message, "Duplicate password");
}

TEST_F(ChangePasswordTest, AGoodPasswordIsSavedWithTheNextChangeDate) {
  struct Case {
    int32_t firstChange;
    int32_t interval;
    bool force;
    int result;
    int64_t date;
    int32_t firstAfter;
  };
  // A positive firstChange counts days to the next change: 7 gives 1,700,000,000 + 7 * 86400 =
  // 1,700,604,800, and the field then drops to 0. With 0 or -1 the interval is used instead. Force
  // stores the current time and leaves firstChange alone. When both values are 0 and force is off,
  // the change is refused with no message.
  const Case cases[] = {
      {0, 0, false, 0, 0, 0},
      {0, 0, true, 1, kNow, 0},
      {-1, 30, false, 1, kNow + 30 * 86400, 0},
      {-1, 0, false, 1, kNow, 0},
      {7, 30, false, 1, kNow + 7 * 86400, 0},
      {0, 30, false, 1, kNow + 30 * 86400, 0},
      {7, 30, true, 1, kNow, 7},
  };
  for (const Case& c : cases) {
    AddUser(c.firstChange, c.interval);
    std::string message = "stale";
    EXPECT_EQ(store_->ChangePassword(1, "BOB", "New-Pass2", 1, message, c.force), c.result);
    EXPECT_EQ(message, "");
    const CSUser stored = Stored();
    EXPECT_EQ(stored.password, c.result ? "New-Pass2" : "Old-Pass1");
    EXPECT_EQ(stored.passwordDate, c.date) << c.firstChange << "/" << c.interval;
    EXPECT_EQ(stored.firstPasswordChange, c.result ? c.firstAfter : c.firstChange);
  }
}

TEST_F(ChangePasswordTest, UnknownAndDisabledUsersAreNotChanged) {
  std::string message;
  // Force is on in both calls, so the zero intervals cannot be what causes the refusal.
  EXPECT_EQ(store_->ChangePassword(1, "nobody", "New-Pass2", 0, message, true), 0);
  CSUser user;
  user.id = 1;
  user.domainId = 1;
  user.name = "bob";
  user.disabled = 1;
  ASSERT_TRUE(store_->SaveUser(user));
  EXPECT_EQ(store_->ChangePassword(1, "bob", "New-Pass2", 0, message, true), 0);
}

TEST(OneTimeCodeTest, LengthsAndCharacters) {
  // A length of zero or less falls back to 6, and anything above 9 is cut to 9.
  EXPECT_EQ(GenerateRandomCode(0, true).size(), 6u);
  EXPECT_EQ(GenerateRandomCode(-3, true).size(), 6u);
  EXPECT_EQ(GenerateRandomCode(1, true).size(), 1u);
  EXPECT_EQ(GenerateRandomCode(9, false).size(), 9u);
  EXPECT_EQ(GenerateRandomCode(12, false).size(), 9u);
  const std::string allowed = "abcdefghijklmnopqrstuvwxyz0123456789!@#$^&*?ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::set<char> seen;
  for (int i = 0; i < 200; ++i) {
    for (const char c : GenerateRandomCode(0, true)) EXPECT_TRUE(c >= '0' && c <= '9') << c;
    for (const char c : GenerateRandomCode(9, false)) {
      EXPECT_NE(allowed.find(c), std::string::npos) << c;
      seen.insert(c);
    }
  }
  // 1800 draws over four classes reach far more than one class.
  EXPECT_GT(seen.size(), 40u);
}

TEST(OneTimeCodeTest, MailTextsCarryTheCode) {
  OneTimeCodeMail mail = ComposeOneTimeCodeMail("", "", "123456");
  EXPECT_EQ(mail.subject, "One Time Password");
  EXPECT_EQ(mail.body, "Your OTP is '123456'");
  // %OTP is replaced in both subject and body, and the standard code line is still appended after
  // a blank line.
  mail = ComposeOneTimeCodeMail("Code %OTP", "Hello,\r\nuse %OTP today", "a!B2");
  EXPECT_EQ(mail.subject, "Code a!B2");
  EXPECT_EQ(mail.body, "Hello,\r\nuse a!B2 today\r\n\r\nYour OTP is 'a!B2'");
}

}  // namespace
