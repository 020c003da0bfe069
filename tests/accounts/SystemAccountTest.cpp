/*
 * Exercises system account logon end to end: real accounts made by TestSystemUser are checked
 * through PAM by SystemAccount, first directly and then through CRegFuncSrvr. The fixture writes a
 * PAM service file into a temporary folder and points SystemAccount at it, so the machine's own
 * PAM configuration is not used. Later tests take the token a logon fills and compare the rights
 * its ids give on folders with different owners.
 */
#include "accounts/SystemAccount.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "accounts/PathRights.h"
#include "records/CSUser.h"
#include "store/CRegFuncSrvr.h"
#include "tests/accounts/TestSystemUser.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempHome.h"

namespace {

namespace fs = std::filesystem;
using kest::test::TestSystemUser;

constexpr const char* kService = "kest-test";
constexpr const char* kPassword = "Sesame-42";

class SystemAccountTest : public ::testing::Test {
protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so no test sees `accounts_` without
    // its options.
    if (::geteuid() != 0) GTEST_SKIP() << "test accounts need root";
    kest::test::WritePamService(temp_.path() / "pam.d", kService);
    accounts_.SetOptions({kService, (temp_.path() / "pam.d").string()});
  }

  kest::test::TempHome temp_;
  SystemAccount accounts_;
};

TEST_F(SystemAccountTest, AcceptsTheRightPasswordAndRefusesOthers) {
  TestSystemUser user("a", kPassword);
  ASSERT_TRUE(user.Created());
  EXPECT_EQ(accounts_.Authenticate(user.Name(), kPassword), SystemLogonResult::kAccepted);
  EXPECT_EQ(accounts_.Authenticate(user.Name(), "sesame-42"), SystemLogonResult::kRefused);
  EXPECT_EQ(accounts_.Authenticate(user.Name(), ""), SystemLogonResult::kRefused);
  // Ten characters, the last a NUL. PAM takes C strings, so without a check of the length this
  // would pass as the right password.
  EXPECT_EQ(accounts_.Authenticate(user.Name(), std::string(kPassword) + '\0'), SystemLogonResult::kRefused);
  EXPECT_EQ(accounts_.Authenticate(user.Name() + "zz", kPassword), SystemLogonResult::kRefused);
}

TEST_F(SystemAccountTest, ExpiredAccountsAndPasswordsAreRefused) {
  TestSystemUser account("e", kPassword);
  TestSystemUser password("p", kPassword);
  ASSERT_TRUE(account.Created() && password.Created());
  // Day 1 counted from 1 January 1970, so the account ended long ago. The next line sets the day
  // of the last password change to 0, which demands a new password. Both accounts give the right
  // password below, so only the expiry can refuse them.
  ASSERT_EQ(kest::test::RunProgram({"chage", "-E", "1", account.Name()}).status, 0);
  ASSERT_EQ(kest::test::RunProgram({"chage", "-d", "0", password.Name()}).status, 0);
  EXPECT_EQ(accounts_.Authenticate(account.Name(), kPassword), SystemLogonResult::kExpired);
  EXPECT_EQ(accounts_.Authenticate(password.Name(), kPassword), SystemLogonResult::kExpired);
  AccountToken token;
  EXPECT_FALSE(accounts_.Logon(account.Name(), kPassword, token));
}

TEST_F(SystemAccountTest, NamesAreCheckedBeforePam) {
  for (const std::string& name : std::vector<std::string>{"", "anonymous", "a\nb", "-x", std::string(100, 'u')}) {
    EXPECT_FALSE(SystemAccount::IsAcceptableName(name)) << name;
    EXPECT_EQ(accounts_.Authenticate(name, kPassword), SystemLogonResult::kRefused) << name;
  }
  EXPECT_TRUE(SystemAccount::IsAcceptableName("bob"));
}

TEST_F(SystemAccountTest, AnUnknownServiceRefuses) {
  TestSystemUser user("s", kPassword);
  ASSERT_TRUE(user.Created());
  // The PAM folder stays the same but holds no file of this name. The password is right, so the
  // result must come from the service, and it differs from the kRefused of a wrong password.
  accounts_.SetOptions({"kest-none", (temp_.path() / "pam.d").string()});
  EXPECT_EQ(accounts_.Authenticate(user.Name(), kPassword), SystemLogonResult::kUnavailable);
}

TEST_F(SystemAccountTest, ALogonTokenCarriesTheAccountsOwnRights) {
  TestSystemUser user("t", kPassword);
  ASSERT_TRUE(user.Created());
  AccountToken token;
  ASSERT_TRUE(accounts_.Logon(user.Name(), kPassword, token));
  ASSERT_TRUE(token.ids.has_value());
  EXPECT_NE(token.ids->uid, 0u);

  const std::string base = fs::canonical(temp_.path()).string() + "/";
  ::chmod(base.c_str(), 0755);
  fs::create_directory(base + "mine");
  fs::create_directory(base + "root");
  // Both folders get mode 0700 and differ only in their owner: "mine" goes to the account, "root"
  // stays with the test's user. That is why write access gives 1 for the first and even read
  // access gives 0 for the second.
  ASSERT_EQ(::chown((base + "mine").c_str(), token.ids->uid, token.ids->gid), 0);
  ::chmod((base + "mine").c_str(), 0700);
  ::chmod((base + "root").c_str(), 0700);
  std::string reason;
  EXPECT_EQ(CheckAccountFolderAccess(*token.ids, base + "mine/", kAccessWrite, reason), 1) << reason;
  EXPECT_EQ(CheckAccountFolderAccess(*token.ids, base + "root/", kAccessRead, reason), 0);
  EXPECT_FALSE(accounts_.Logon(user.Name(), "wrong", token));
}

TEST_F(SystemAccountTest, TheStoreLogsSystemAccountsOnForTheirRights) {
  TestSystemUser user("r", kPassword);
  ASSERT_TRUE(user.Created());
  CRegFuncSrvr store;
  store.SystemAccounts().SetOptions({kService, (temp_.path() / "pam.d").string()});
  AccountToken token;
  EXPECT_FALSE(store.LogonSystemUser("", "anonymous", kPassword, token));
  EXPECT_FALSE(store.LogonSystemUser("", "", kPassword, token));
  EXPECT_FALSE(store.CheckSystemPassword(1, "CORP", user.Name(), "wrong"));
  EXPECT_TRUE(store.CheckSystemPassword(1, "CORP", user.Name(), kPassword));
  ASSERT_TRUE(store.LogonSystemUser("CORP", user.Name(), kPassword, token));

  const std::string base = fs::canonical(temp_.path()).string() + "/";
  ::chmod(base.c_str(), 0755);
  fs::create_directory(base + "theirs");
  ASSERT_EQ(::chown((base + "theirs").c_str(), token.ids->uid, token.ids->gid), 0);
  ::chmod((base + "theirs").c_str(), 0700);
  CSUser session;
  session.id = CRegFuncSrvr::kLoginSystemAccount;
  session.name = user.Name();
  std::string reason;
  // Making a folder is judged by its parent. For "theirs/" that is the base, where mode 0755 lets
  // the account read and enter but not write. For "theirs/new" it is "theirs", which the account
  // owns.
  EXPECT_EQ(store.CheckPathPermission(session, base + "theirs/", kAccessMakeFolder, base, &token, &reason), 0)
      << "the parent is not theirs";
  EXPECT_EQ(store.CheckPathPermission(session, base + "theirs/new", kAccessMakeFolder, base, &token, &reason), 1)
      << reason;
  // The same session without a token gets no access, even to the account's own folder: the rights
  // come from the token, not from the name in the session.
  EXPECT_EQ(store.CheckPathPermission(session, base + "theirs/", kAccessWrite, base, nullptr, &reason), 0);
}

}  // namespace
