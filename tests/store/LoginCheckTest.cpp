/*
 * Runs password logins and account state checks against stored users, with a clock that the tests
 * move by hand. Each test saves its users through AddUser, logs in by name and then reads the
 * record back, because a login also changes it: failure counts, locks, expiry and one-time codes
 * are written to the store. The order of the logins within a test therefore matters.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "records/CSUser.h"
#include "store/CRegFuncSrvr.h"
#include "tests/store/StoreTestSupport.h"

namespace {

constexpr uint32_t kDomain = 1;
constexpr const char* kPassword = "Right-Pw1";

class LoginCheckTest : public StoreTest {
protected:
  void SetUp() override {
    WriteConfig("[Global]\r\n");
    StoreOptions options;
    // The clock reads now_ each time it is asked, so a test moves time just by adding to it.
    options.clock = [this] { return now_; };
    store_ = OpenStore(std::move(options));
  }

  // Saves user `id` named `name` with the password; `edit` sets the rest.
  void AddUser(int32_t id, const std::string& name, const std::function<void(CSUser&)>& edit = {}) {
    SaveTestUser(*store_, kDomain, id, name, kPassword, edit);
  }

  CSUser Stored(int32_t id) {
    CSUser user;
    user.id = id;
    user.domainId = kDomain;
    EXPECT_TRUE(store_->LoadUser(user));
    return user;
  }

  // The result is the user's id on success, 0 for a refusal, -14 for a disabled or locked account
  // and -12 when a pending one-time code was not given.
  long Login(const std::string& name, const std::string& password, bool ignoreCase = false) {
    return store_->CheckUserLogin(kDomain, name, password, ignoreCase);
  }

  // Declared before store_, whose clock reads it, so it is destroyed after the store.
  std::time_t now_ = 1'700'000'000;
  std::unique_ptr<CRegFuncSrvr> store_;
};

TEST_F(LoginCheckTest, ResultsOverAccountsAndStates) {
  AddUser(1, "alice");
  AddUser(2, "bob", [](CSUser& u) { u.disabled = 1; });
  AddUser(5, "anon", [](CSUser& u) { u.anonymous = 1; u.password.clear(); });
  AddUser(6, "erin", [](CSUser& u) { u.password.clear(); });
  AddUser(10, "ivan", [this](CSUser& u) { u.lockOutOn = 1; u.lockedUntil = static_cast<int32_t>(now_ + 60); });
  AddUser(11, "jack", [this](CSUser& u) { u.lockOutOn = 0; u.lockedUntil = static_cast<int32_t>(now_ + 60); });
  struct Case {
    const char* name;
    const char* password;
    bool ignoreCase;
    long expected;
  };
  // The state comes before the password: bob gets -14 with a wrong one too. An anonymous user gets
  // in with any text, but an empty stored password without that flag lets nobody in, not even with
  // empty input. The lock time of jack does not count because his lockOutOn is 0.
  const Case cases[] = {
      {"alice", kPassword, false, 1},   {"alice", "right-pw1", false, 0}, {"alice", "", false, 0},
      {"ALICE", kPassword, true, 1},    {"ALICE", kPassword, false, 0},  {"nobody", kPassword, false, 0},
      {"bob", kPassword, false, -14},   {"bob", "wrong", false, -14},    {"anon", "anything", false, 5},
      {"anon", "", false, 5},           {"erin", "", false, 0},          {"erin", "x", false, 0},
      {"ivan", kPassword, false, -14},  {"jack", kPassword, false, 11},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Login(c.name, c.password, c.ignoreCase), c.expected) << c.name << " / " << c.password;
  }
}

TEST_F(LoginCheckTest, AccountStateWithoutPassword) {
  AddUser(1, "alice");
  AddUser(2, "bob", [](CSUser& u) { u.disabled = 1; });
  AddUser(7, "frank", [this](CSUser& u) { u.disableOn = static_cast<int32_t>(now_ - 1); });
  AddUser(10, "ivan", [this](CSUser& u) {
    u.lockOutOn = 1;
    u.lockedUntil = static_cast<int32_t>(now_ + 60);
  });
  struct Case {
    const char* name;
    bool ignoreCase;
    long expected;
  };
  const Case cases[] = {
      {"alice", false, 1}, {"ALICE", true, 1},   {"ALICE", false, 0}, {"nobody", false, 0},
      {"bob", false, -14}, {"ivan", false, -14}, {"frank", false, 0}, {"frank", false, -14},
  };
  // The two rows for frank depend on their order: the first check finds the date passed, disables
  // the account and answers 0, and the second finds it disabled and answers -14.
  for (const Case& c : cases) {
    EXPECT_EQ(store_->CheckAccountState(kDomain, c.name, c.ignoreCase), c.expected) << c.name;
  }
  EXPECT_EQ(Stored(7).disabled, 1);
}

TEST_F(LoginCheckTest, LockOutStartsAtTheThresholdAndEnds) {
  AddUser(3, "carol", [](CSUser& u) { u.lockOutOn = 1; u.lockOutFailures = 3; u.lockOutMinutes = 10; });
  EXPECT_EQ(Login("carol", "wrong"), 0);
  EXPECT_EQ(Stored(3).failureCount, 1);
  EXPECT_EQ(Login("carol", "wrong"), 0);
  EXPECT_EQ(Login("carol", "wrong"), 0);
  // The third failure reaches the threshold. It sets the count back to 0 and locks for 10 minutes,
  // which is 600 seconds, without setting the disabled flag.
  const CSUser locked = Stored(3);
  EXPECT_EQ(locked.failureCount, 0);
  EXPECT_EQ(locked.lockedUntil, now_ + 600);
  EXPECT_EQ(locked.disabled, 0);
  EXPECT_EQ(Login("carol", kPassword), -14);
  // After 599 seconds the lock still holds; at exactly 600 it is over and the right password
  // works.
  now_ += 599;
  EXPECT_EQ(Login("carol", kPassword), -14);
  now_ += 1;
  EXPECT_EQ(Login("carol", kPassword), 3);
  EXPECT_EQ(Stored(3).failureCount, 0);
}

TEST_F(LoginCheckTest, ARightPasswordClearsTheFailureCount) {
  AddUser(3, "carol", [](CSUser& u) { u.lockOutOn = 1; u.lockOutFailures = 3; });
  EXPECT_EQ(Login("carol", "wrong"), 0);
  EXPECT_EQ(Login("carol", "wrong"), 0);
  EXPECT_EQ(Login("carol", kPassword), 3);
  EXPECT_EQ(Stored(3).failureCount, 0);
  // Had the count stayed at 2, this failure would be the third and the next login would answer
  // -14.
  EXPECT_EQ(Login("carol", "wrong"), 0);
  EXPECT_EQ(Login("carol", kPassword), 3);
}

TEST_F(LoginCheckTest, LockOutWithoutMinutesDisables) {
  AddUser(4, "dave", [](CSUser& u) { u.lockOutOn = 1; u.lockOutFailures = 3; u.lockOutMinutes = 0; });
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Login("dave", "wrong"), 0);
  // With 0 minutes there is no time at which a lock could end, so the account is disabled instead,
  // and a day later it still is.
  EXPECT_EQ(Stored(4).disabled, 1);
  now_ += 86400;
  EXPECT_EQ(Login("dave", kPassword), -14);
}

TEST_F(LoginCheckTest, ExpiryDatesDisableOrRemove) {
  AddUser(7, "frank", [this](CSUser& u) { u.disableOn = static_cast<int32_t>(now_ + 10); });
  AddUser(8, "gina", [this](CSUser& u) { u.removeOn = static_cast<int32_t>(now_ + 10); });
  EXPECT_EQ(Login("frank", kPassword), 7);
  EXPECT_EQ(Login("gina", kPassword), 8);
  // One second past both dates. The first login after that carries out the change and answers 0.
  // Then frank still exists but is disabled and gets -14, while gina is gone and gets 0 like any
  // unknown name.
  now_ += 11;
  EXPECT_EQ(Login("frank", kPassword), 0);
  EXPECT_EQ(Login("frank", kPassword), -14);
  EXPECT_EQ(Login("gina", kPassword), 0);
  CSUser gone;
  gone.id = 8;
  gone.domainId = kDomain;
  EXPECT_FALSE(store_->LoadUser(gone));
  EXPECT_EQ(Login("gina", kPassword), 0);
}

TEST_F(LoginCheckTest, APendingCodeStandsInForThePasswordOnce) {
  AddUser(9, "hank", [](CSUser& u) { u.otpSender = 5; u.SetOtpCode("482913"); });
  // While a code is pending, the right password is not accepted either; -12 tells the caller that
  // the code is wanted.
  EXPECT_EQ(Login("hank", kPassword), -12);
  EXPECT_EQ(Login("hank", "482913"), 9);
  const CSUser used = Stored(9);
  // Both an absent and an empty code count as used up. With the code gone, the password works
  // again and the old code is just a wrong password.
  EXPECT_FALSE(used.otpCode.has_value() && !used.otpCode->empty());
  EXPECT_EQ(used.otpTime, now_);
  EXPECT_EQ(Login("hank", "482913"), 0);
  EXPECT_EQ(Login("hank", kPassword), 9);
}

TEST_F(LoginCheckTest, WrongCodesCountTowardTheLockOut) {
  AddUser(12, "kim", [](CSUser& u) {
    u.otpSender = 5;
    u.SetOtpCode("111222");
    u.lockOutOn = 1;
    u.lockOutFailures = 3;
  });
  EXPECT_EQ(Login("kim", "000000"), -12);
  EXPECT_EQ(Login("kim", "000001"), -12);
  // The third wrong code still answers -12 but starts the lock, so that even the right code is
  // then met with -14.
  EXPECT_EQ(Login("kim", "000002"), -12);
  EXPECT_EQ(Login("kim", "111222"), -14);
}

TEST_F(LoginCheckTest, ACodeWithoutItsSenderIsNotPending) {
  AddUser(13, "lou", [](CSUser& u) { u.otpSender = 0; u.SetOtpCode("482913"); });
  // With otpSender at 0 the stored code is ignored: it does not open the account, and the password
  // is enough.
  EXPECT_EQ(Login("lou", "482913"), 0);
  EXPECT_EQ(Login("lou", kPassword), 13);
}

}  // namespace
