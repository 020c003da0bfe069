/*
 * Plays FTP logins against a live server: passwords, lock-outs, expiry, one-time codes, address
 * bans, access rules and system accounts. The fixture holds a site that is not yet started; a test
 * adds users, sets domain fields, starts the site and then opens control connections. Failures and
 * bans are counted by source address, so tests connect from different loopback addresses to keep
 * one client's ban away from another. User records can still be changed while the site runs. The
 * system account tests build on the same fixture and are skipped without root.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "FtpTestSupport.h"
#include "accounts/SystemAccount.h"
#include "platform/AccountIdentity.h"
#include "tests/accounts/TestSystemUser.h"
#include "tests/support/DescriptorsTaken.h"

namespace kest::test::ftp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kLoggedOn = "230-Logged on\r\n230 \r\n";
constexpr std::string_view kCannotLogIn = "530 User cannot log in...\r\n";

class FtpLoginTest : public ::testing::Test {
protected:
  // Makes the home folder on disk as well as the user, and returns the user's id, by which tests
  // change or reload the stored record.
  int AddAlice(const std::string& password = "Secret1") {
    const fs::path home = site.Root() / "alice";
    fs::create_directories(home);
    return site.AddUser("alice", password, home.string() + "/", true, {home.string() + "/,RWAD-LCRI"});
  }

  // Starts the site with bans on: the second failure of an address bans it for a minute.
  void StartWithBans() {
    // The field is a negative switch: 0 turns automatic bans on.
    site.Domain().autoBansOff = 0;
    site.Domain().failuresBeforeBan = 2;
    site.Domain().banSeconds = 60;
    site.Start();
  }

  // Expects the greeting, so it fails for an address that is banned or denied. Tests that expect
  // such a refusal build the FtpControl themselves and read an empty reply.
  FtpControl Connect(const std::string& source = {}) {
    FtpControl control(site.Port(), source);
    EXPECT_EQ(control.ReadReply(), "220 Kest FTP Server 1.0-test\r\n");
    return control;
  }

  FtpSite site;
};

TEST_F(FtpLoginTest, StoreUserLogsInAndIsCounted) {
  const int id = AddAlice();
  site.Start();
  FtpControl control = Connect();
  EXPECT_EQ(control.Command("PASS x"), "500 PASS: USER must be sent first\r\n");
  EXPECT_EQ(control.Command("USER alice"), "331 password required for alice\r\n");
  // A PASS without a password does not use up the USER before it: the next PASS logs in without
  // the name being sent again.
  EXPECT_EQ(control.Command("PASS"), "500 PASS: command not understood\r\n");
  EXPECT_EQ(control.Command("PASS Secret1"), kLoggedOn);
  EXPECT_EQ(control.Command("PWD"), "257 \"/\" is current directory\r\n");
  EXPECT_EQ(control.Command("SITE CHMOD 755 x"), "550 SITE CHMOD failed...\r\n");
  EXPECT_EQ(control.Command("SITE HELP"), "502 Command not supported\r\n");
  EXPECT_EQ(control.Command("XYZW"), "502 Command unknown, not supported or not allowed...\r\n");
  // The count comes from the stored record and is 1, so the two refused PASS commands did not add
  // to it.
  EXPECT_EQ(site.LoadUser(id).loginCount, 1);
  // The log shows asterisks in place of the password.
  EXPECT_TRUE(site.WaitForLog("[127.0.0.1] [alice] PASS ********* success"));
}

TEST_F(FtpLoginTest, PasswordIsTheRestOfTheLine) {
  // The blanks at both ends belong to the password, so a server that trimmed or split the line
  // would refuse it.
  site.AddUser("bob", " two words ", "", false);
  site.Start();
  FtpControl control = Connect();
  EXPECT_EQ(control.Login("bob", " two words "), kLoggedOn);
  FtpControl other = Connect();
  EXPECT_EQ(other.Login("bob", "two"), kCannotLogIn);
  EXPECT_TRUE(other.WaitClosed(5s));
}

TEST_F(FtpLoginTest, WrongPasswordEndsTheSession) {
  AddAlice();
  site.Start();
  FtpControl control = Connect();
  // Differs from the right password just in the case of its first letter.
  EXPECT_EQ(control.Login("alice", "secret1"), kCannotLogIn);
  EXPECT_TRUE(control.WaitClosed(5s));
  FtpControl unknown = Connect();
  // An unknown name gets the same reply as a wrong password, so the reply does not tell which
  // names exist.
  EXPECT_EQ(unknown.Login("nobody", "Secret1"), kCannotLogIn);
}

TEST_F(FtpLoginTest, AnonymousUserTakesAnyPassword) {
  const int id = site.AddUser("anonymous", "", "", false);
  // With the anonymous flag set on the record, the text sent with PASS need not match the empty
  // stored password.
  site.UpdateUser(id, [](CSUser& user) { user.anonymous = 1; });
  site.Start();
  FtpControl control = Connect();
  EXPECT_EQ(control.Login("anonymous", "guest@example.com"), kLoggedOn);
}

TEST_F(FtpLoginTest, LockOutAfterFailuresRefusesTheRightPassword) {
  const int id = AddAlice();
  site.UpdateUser(id, [](CSUser& user) {
    user.lockOutOn = 1;
    user.lockOutFailures = 2;
    user.lockOutMinutes = 10;
  });
  site.Start();
  // A refused login ends its session, so the loop connects anew for each try. Two failures reach
  // lockOutFailures, and the right password then comes too late.
  for (int i = 0; i < 2; ++i) {
    FtpControl control = Connect();
    EXPECT_EQ(control.Login("alice", "wrong"), kCannotLogIn);
  }
  FtpControl control = Connect();
  EXPECT_EQ(control.Login("alice", "Secret1"), "530 Account disabled...\r\n");
  EXPECT_TRUE(control.WaitClosed(5s));
}

TEST_F(FtpLoginTest, StaleFailureCountRefusesButKeepsTheSession) {
  const int id = AddAlice();
  // The record starts with its failure count already at the limit, 3 of 3, and without lockOutOn
  // being set here. The refusal then names the 7 minutes and leaves the connection open, as the
  // NOOP shows.
  site.UpdateUser(id, [](CSUser& user) {
    user.lockOutFailures = 3;
    user.failureCount = 3;
    user.lockOutMinutes = 7;
  });
  site.Start();
  FtpControl control = Connect();
  EXPECT_EQ(control.Login("alice", "Secret1"), "530 Account diabled for 7 minutes...\r\n");
  EXPECT_EQ(control.Command("NOOP"), "200 NOOP command successful\r\n");
}

TEST_F(FtpLoginTest, DisabledAndExpiredAccounts) {
  const int id = AddAlice();
  site.UpdateUser(id, [](CSUser& user) { user.disabled = 1; });
  const int gone = site.AddUser("carol", "Secret1", "", false);
  // The end date lies a minute back. The first login after it is refused like a wrong password;
  // the next one finds the account disabled and says so.
  site.UpdateUser(gone, [](CSUser& user) { user.disableOn = static_cast<int32_t>(std::time(nullptr) - 60); });
  site.Start();
  FtpControl control = Connect();
  EXPECT_EQ(control.Login("alice", "Secret1"), "530 Account disabled...\r\n");
  FtpControl expired = Connect();
  EXPECT_EQ(expired.Login("carol", "Secret1"), kCannotLogIn);
  FtpControl again = Connect();
  EXPECT_EQ(again.Login("carol", "Secret1"), "530 Account disabled...\r\n");
}

TEST_F(FtpLoginTest, ExpiredPasswordIsChangedWithSitePswd) {
  const int id = AddAlice("Secret1x");
  // With an interval set and a password date 100 seconds in the past, the login counts the
  // password as expired and lets the user in just to change it.
  site.UpdateUser(id, [](CSUser& user) {
    user.passwordInterval = 30;
    user.passwordDate = static_cast<int32_t>(std::time(nullptr) - 100);
  });
  site.Start();
  FtpControl control = Connect();
  EXPECT_EQ(control.Login("alice", "Secret1x"),
            "200-Logged on - access restricted...\r\n"
            "200-Please change password via the PSWD command...\r\n"
            "200 \r\n");
  // PWD works after a full login, but in this restricted session it is answered like an unknown
  // command.
  EXPECT_EQ(control.Command("PWD"), "502 Command unknown, not supported or not allowed...\r\n");
  EXPECT_EQ(control.Command("PSWD"), "502 Use SITE PSWD <old password> <new password>\r\n");
  EXPECT_EQ(control.Command("SITE PSWD Secret1x"), "500 command not understood...\r\n");
  // The old password is compared with its letter case. This refusal and the next one keep the
  // session, so the change can be tried again on the same connection.
  EXPECT_EQ(control.Command("SITE PSWD SECRET1X New-Secret9"), "550 Access denied...\r\n");
  EXPECT_EQ(control.Command("SITE PSWD Secret1x short"), "501 Passwd too short\r\n");
  EXPECT_EQ(control.Command("SITE PSWD Secret1x New-Secret9"),
            "230 Password changed - re-login with new credentials...\r\n");
  // The new password is used on the same connection, so the change must end the restricted state
  // without closing the session.
  EXPECT_EQ(control.Login("alice", "New-Secret9"), kLoggedOn);
  EXPECT_TRUE(site.WaitForLog("[127.0.0.1] [alice] [alice] User changed password"));
  // Neither the SITE PSWD command nor the login after it may leave the new password in the log.
  for (const std::string& line : site.LogLines()) {
    EXPECT_EQ(line.find("New-Secret9"), std::string::npos) << line;
  }
}

TEST_F(FtpLoginTest, SitePswdNeedsThePasswordChangeRight) {
  const int id = AddAlice("Secret1x");
  site.Start();
  FtpControl control = Connect();
  ASSERT_EQ(control.Login("alice", "Secret1x"), kLoggedOn);
  EXPECT_EQ(control.Command("SITE PSWD Secret1x New-Secret9"), "550 Access denied...\r\n");
  // The right is granted while alice is logged in, and the same command then succeeds without a
  // new login, so the server must not rely on the record as it was at login.
  site.UpdateUser(id, [](CSUser& user) { user.mayChangePassword = 1; });
  EXPECT_EQ(control.Command("SITE PSWD Secret1x New-Secret9"),
            "230 Password changed - re-login with new credentials...\r\n");
  FtpControl next = Connect();
  EXPECT_EQ(next.Login("alice", "New-Secret9"), kLoggedOn);
}

TEST_F(FtpLoginTest, OneTimeCodeIsMailedAndThenLogsIn) {
  // The mail server must be running before the site is set up to send codes through it.
  mail::ScriptPeer mailServer("smtp_server.py", {"--mode", "plain"});
  ASSERT_TRUE(mailServer.Started());
  MailOneTimeCodes(site, AddAlice(), mailServer);
  site.Start();
  FtpControl first = Connect();
  // The right password does not log in here: it has the code mailed and the connection closed, so
  // the code is given on a new connection.
  EXPECT_EQ(first.Login("alice", "Secret1"),
            "530 One Time Password (OTP) sent, please logon with OTP...\r\n");
  EXPECT_TRUE(first.WaitClosed(5s));
  const std::string code = mail::MailedOneTimeCode(mailServer);
  ASSERT_EQ(code.size(), 6u);
  FtpControl wrong = Connect();
  // Once a code has been sent, the normal password is refused in its place. That failure does not
  // use up the code, which still logs in afterwards.
  EXPECT_EQ(wrong.Login("alice", "Secret1"), "530 OTP password failed...\r\n");
  FtpControl second = Connect();
  EXPECT_EQ(second.Login("alice", code), kLoggedOn);
}

TEST_F(FtpLoginTest, PerAddressLimitRefusesAndBans) {
  AddAlice();
  site.Domain().perAddressLimit = 1;
  site.Domain().banSeconds = 60;
  site.Start();
  // This connection must stay open to the end of the test, as it is the one that fills the limit
  // of 1.
  FtpControl first = Connect("127.0.0.2");
  ASSERT_EQ(first.Login("alice", "Secret1"), kLoggedOn);
  // The second client still gets its greeting; the limit is applied when it logs in.
  FtpControl second = Connect("127.0.0.2");
  EXPECT_EQ(second.Login("alice", "Secret1"),
            "530 Connection limit for this IP reached, disconnecting...\r\n");
  EXPECT_TRUE(second.WaitClosed(5s));
  // The address is banned now (even with automatic bans off); others are not.
  FtpControl third(site.Port(), "127.0.0.2");
  // A banned address gets no greeting, so the read gives an empty reply and the connection closes.
  EXPECT_EQ(third.ReadReply(3s), "");
  EXPECT_TRUE(third.WaitClosed(5s));
  // The check is inside Connect, which expects the greeting.
  FtpControl local = Connect();
}

TEST_F(FtpLoginTest, FailedLoginsBanTheAddress) {
  AddAlice();
  StartWithBans();
  {
    FtpControl control = Connect("127.0.0.2");
    EXPECT_EQ(control.Login("alice", "wrong"), kCannotLogIn);
  }
  {
    FtpControl control = Connect("127.0.0.2");
    // The second failure reaches failuresBeforeBan, so the reply names the ban instead of the
    // failed login.
    EXPECT_EQ(control.Login("alice", "wrong"),
              "530 Temporary IP ban due to multiple log in failures...\r\n");
  }
  FtpControl banned(site.Port(), "127.0.0.2");
  EXPECT_EQ(banned.ReadReply(3s), "");
  EXPECT_TRUE(banned.WaitClosed(5s));
  // Another host still logs in.
  FtpControl other = Connect("127.0.0.3");
  EXPECT_EQ(other.Login("alice", "Secret1"), kLoggedOn);
  EXPECT_TRUE(site.WaitForLog("IP 127.0.0.2 blocked"));
}

// Short of descriptors the server still judges the passwords it compares: wrong ones of a known
// user ban at the usual count, and "root" at once.
TEST_F(FtpLoginTest, AtADescriptorShortageWrongPasswordsBanAsEver) {
  AddAlice();
  StartWithBans();
  // Connected first: short of descriptors, the listener accepts none.
  FtpControl first = Connect("127.0.0.2");
  FtpControl second = Connect("127.0.0.2");
  FtpControl root = Connect("127.0.0.3");
  for (FtpControl* control : {&first, &second})
    EXPECT_EQ(control->Command("USER alice"), "331 password required for alice\r\n");
  // The name root gets the usual answer to USER; the ban comes with PASS.
  EXPECT_EQ(root.Command("USER root"), "331 password required for root\r\n");
  {
    // The shortage lasts as long as this object, so the block must end before the new connections
    // below, which need free descriptors. The failures of first and second add up to 2 because
    // both come from one address.
    const DescriptorsTaken taken(16, 256);
    EXPECT_EQ(first.Command("PASS wrong"), kCannotLogIn);
    EXPECT_EQ(second.Command("PASS wrong"),
              "530 Temporary IP ban due to multiple log in failures...\r\n");
    EXPECT_EQ(root.Command("PASS toor"), "530 IP ban...\r\n");
  }
  for (const char* source : {"127.0.0.2", "127.0.0.3"}) {
    FtpControl banned(site.Port(), source);
    EXPECT_EQ(banned.ReadReply(3s), "") << source;
  }
}

TEST_F(FtpLoginTest, RootIsBannedAtOnceAndDisabledUsersSoon) {
  const int id = AddAlice();
  // A disabled user is refused before the password matters, yet the tries count against the
  // address: the second one, even with the right password, brings a ban.
  site.UpdateUser(id, [](CSUser& user) { user.disabled = 1; });
  site.Domain().autoBansOff = 0;
  site.Domain().banSeconds = 60;
  site.Start();
  {
    FtpControl control = Connect("127.0.0.4");
    EXPECT_EQ(control.Login("root", "toor"), "530 IP ban...\r\n");
  }
  FtpControl banned(site.Port(), "127.0.0.4");
  EXPECT_EQ(banned.ReadReply(3s), "");
  {
    FtpControl control = Connect("127.0.0.5");
    EXPECT_EQ(control.Login("alice", "Secret1"), "530 Account disabled...\r\n");
  }
  FtpControl again = Connect("127.0.0.5");
  EXPECT_EQ(again.Login("alice", "Secret1"), "530 Temp IP ban enabled...\r\n");
}

TEST_F(FtpLoginTest, ClientThatVanishesBeforeLoginCounts) {
  site.Domain().autoBansOff = 0;
  site.Domain().banSeconds = 60;
  site.Start();
  // The connection closes at the end of each round without a login, which the server counts as a
  // failure of that address.
  for (int i = 0; i < 3; ++i) {
    FtpControl control = Connect("127.0.0.6");
    EXPECT_EQ(control.Command("NOOP"), "200 NOOP command successful\r\n");
  }
  // The third vanished session reaches the threshold of 3.
  const auto banned = [&] {
    const std::vector<CAddressFailure> entries = site.Failures().Entries(false);
    return !entries.empty() && entries.front().banLevel == 1;
  };
  // The server notices a closed connection some time after the client has gone, so the test polls
  // for up to 100 times 100 ms, or 10 seconds.
  for (int i = 0; i < 100 && !banned(); ++i) std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(banned());
  FtpControl refused(site.Port(), "127.0.0.6");
  EXPECT_EQ(refused.ReadReply(3s), "");
}

TEST_F(FtpLoginTest, UserAndServerAccessRules) {
  const int id = AddAlice();
  // This rule belongs to the user, so it is applied at login and answered with a reply. The rule
  // stored under Access below applies to the whole server and turns the address away before the
  // greeting.
  site.UpdateUser(id, [](CSUser& user) { user.addressRules.AddEntry("1,127.0.0.7"); });
  const std::vector<std::string> rules = {"1,127.0.0.8"};
  ASSERT_TRUE(site.Store().WriteStringList(rules, "Access"));
  site.Start();
  FtpControl refused = Connect("127.0.0.7");
  EXPECT_EQ(refused.Login("alice", "Secret1"), "530 User not allowed from this IP address...\r\n");
  EXPECT_TRUE(refused.WaitClosed(5s));
  FtpControl allowed = Connect("127.0.0.9");
  EXPECT_EQ(allowed.Login("alice", "Secret1"), kLoggedOn);
  FtpControl denied(site.Port(), "127.0.0.8");
  EXPECT_EQ(denied.ReadReply(3s), "");
  EXPECT_TRUE(site.WaitForLog("IP 127.0.0.8 blocked"));
}

class FtpSystemAccountTest : public FtpLoginTest {
protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so the steps below need no further
    // check for root.
    if (::geteuid() != 0) GTEST_SKIP() << "system accounts need root";
    // The PAM service file goes in the test's own folder, and the options point there, so the
    // system's PAM configuration stays as it is.
    WritePamService(site.HomePath() / "pam", "kestftp");
    site.Store().SystemAccounts().SetOptions({"kestftp", (site.HomePath() / "pam").string()});
    site.Domain().windowsLogins = 1;
  }
};

TEST_F(FtpSystemAccountTest, SystemAccountGetsAHomeFolderCreated) {
  TestSystemUser account("ftp", "Pam-Secret1");
  ASSERT_TRUE(account.Created());
  site.Domain().homeFromUserName = 1;
  // The account reaches the served folder.
  for (const fs::path& folder : {site.HomePath(), site.Root()}) {
    // Search permission lets the account pass through a folder to a name inside it without being
    // able to list it. The add option keeps the permissions already there.
    fs::permissions(folder, fs::perms::others_exec, fs::perm_options::add);
  }
  site.Start();
  FtpControl control = Connect();
  EXPECT_EQ(control.Login(account.Name(), "Pam-Secret1"), kLoggedOn);
  // Nothing in the test made this folder, so the login itself must have created it.
  EXPECT_TRUE(fs::is_directory(site.Root() / account.Name()));
  // The account owns its new home.
  struct stat info {};
  ASSERT_EQ(::stat((site.Root() / account.Name()).c_str(), &info), 0);
  platform::AccountIds ids;
  ASSERT_TRUE(platform::LookupAccount(account.Name(), ids));
  EXPECT_EQ(info.st_uid, ids.uid);
  EXPECT_EQ(control.Command("PWD"), "257 \"/\" is current directory\r\n");
  EXPECT_EQ(control.Command("CWD .."), "550 Access denied...\r\n");
  // The rights checks act as the account, in its home.
  fs::create_directories(site.Root() / account.Name() / "in");
  EXPECT_EQ(control.Command("RNFR in"),
            "350 requested file action pending further information\r\n");
  EXPECT_EQ(control.Command("CWD in"), "250 CWD command successful\r\n");
  // A later login finds the home there and is held in it again.
  FtpControl again = Connect();
  EXPECT_EQ(again.Login(account.Name(), "Pam-Secret1"), kLoggedOn);
  EXPECT_EQ(again.Command("CWD in"), "250 CWD command successful\r\n");
  EXPECT_EQ(again.Command("CWD /.."), "550 Access denied...\r\n");
  FtpControl wrong = Connect();
  EXPECT_EQ(wrong.Login(account.Name(), "wrong"), kCannotLogIn);
}

TEST_F(FtpSystemAccountTest, SystemAccountWithoutHomeCreationIsLockedInItsFolder) {
  TestSystemUser account("ftq", "Pam-Secret1");
  ASSERT_TRUE(account.Created());
  // The test makes the folder beforehand, since homeFromUserName is not set here and the login is
  // not expected to create it.
  fs::create_directories(site.Root() / account.Name() / "in");
  site.Start();
  FtpControl control = Connect();
  EXPECT_EQ(control.Login(account.Name(), "Pam-Secret1"), kLoggedOn);
  EXPECT_EQ(control.Command("CWD in"), "250 CWD command successful\r\n");
  // The path / leads to the account's own folder, not to the site's root, and going up from there
  // is refused.
  EXPECT_EQ(control.Command("CWD /"), "250 CWD command successful\r\n");
  EXPECT_EQ(control.Command("PWD"), "257 \"/\" is current directory\r\n");
  EXPECT_EQ(control.Command("CWD .."), "550 Access denied...\r\n");
}

}  // namespace
}  // namespace kest::test::ftp
