/*
 * Checks one-time login codes end to end: a store in a temporary home mails a code through a
 * scripted SMTP peer, and the tests compare the mailed text with the stored user record and with
 * what a login accepts. A test saves the mail sender before the user that names it by id, then
 * asks for a code and reads the peer's output. The store's clock reads a field of the fixture, so
 * a test crosses a renewal interval by adding seconds to it.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "records/CSDomain.h"
#include "records/CSNotification.h"
#include "records/CSUser.h"
#include "store/CRegFuncSrvr.h"
#include "tests/accounts/TestDirectory.h"
#include "tests/store/StoreTestSupport.h"
#include "tests/support/SmtpPeers.h"

namespace {

using kest::test::mail::Base64Decode;
using kest::test::mail::ScriptPeer;

constexpr int32_t kSender = 7;

// One message the mail server accepted.
struct Received {
  std::string to;
  std::string data;
};

class OneTimePasswordTest : public StoreTest {
protected:
  // The file is written first because OpenStore expects OpenConfig to succeed. The clock captures
  // the fixture and reads now_ at each call, so a later change of now_ reaches the open store.
  void SetUp() override {
    WriteConfig("[Global]\r\n");
    StoreOptions options;
    options.clock = [this] { return now_; };
    store_ = OpenStore(std::move(options));
  }

  void SaveSender(const std::string& server, const std::string& message = "") {
    CSNotification n = PlainMailSender(kSender, server);
    n.subject = "Login code";
    n.message = message;
    ASSERT_TRUE(store_->SaveNotification(n));
  }

  CSUser AddUser(const std::string& address) {
    CSUser user;
    user.id = 1;
    user.domainId = 1;
    user.name = "bob";
    user.password = "Bob-Pass1";
    user.otpSender = kSender;
    if (!address.empty()) user.SetOtpAddress(address);
    EXPECT_TRUE(store_->SaveUser(user));
    return user;
  }

  // Starts from a blank record holding just the two ids, so the code and time checked come from
  // the store and not from a test's own copy.
  CSUser Stored() {
    CSUser user;
    user.id = 1;
    user.domainId = 1;
    EXPECT_TRUE(store_->LoadUser(user));
    return user;
  }

  // The next message of the server's output: "mail TLS LOGIN FROM RCPTS DATA".
  static Received NextMail(ScriptPeer& server) {
    // Lines of other kinds are skipped; an empty line ends the search with an empty Received,
    // which then fails the caller's comparison. The message is one field because Base64 hides its
    // spaces and line breaks.
    for (;;) {
      const std::string line = server.NextLine();
      if (line.empty()) return {};
      std::istringstream fields(line);
      std::string kind, tls, login, from, to, data;
      fields >> kind >> tls >> login >> from >> to >> data;
      if (kind == "mail") return {to, Base64Decode(data)};
    }
  }

  // The text between the marker and the next quote: "Your OTP is 'Ab12'" gives Ab12. Without the
  // marker the result is empty, so a size check fails.
  static std::string CodeIn(const std::string& data) {
    const std::string marker = "Your OTP is '";
    const size_t start = data.find(marker);
    if (start == std::string::npos) return {};
    const size_t end = data.find('\'', start + marker.size());
    return data.substr(start + marker.size(), end - start - marker.size());
  }

  std::time_t now_ = 1'700'000'000;
  std::unique_ptr<CRegFuncSrvr> store_;
};

TEST_F(OneTimePasswordTest, ACodeIsMailedStoredAndThenLogsIn) {
  ScriptPeer server("smtp_server.py", {"--mode", "plain"});
  ASSERT_TRUE(server.Started());
  SaveSender(server.Host(), "Hello %OTP");
  CSUser user = AddUser("bob@example.com");
  EXPECT_EQ(store_->SendOneTimePassword(user, 0, 0, false), 1);
  const Received mail = NextMail(server);
  EXPECT_EQ(mail.to, "bob@example.com");
  EXPECT_NE(mail.data.find("Subject: Login code"), std::string::npos);
  const std::string code = CodeIn(mail.data);
  ASSERT_EQ(code.size(), 6u);
  EXPECT_NE(mail.data.find("Hello " + code + "\r\n\r\nYour OTP is"), std::string::npos);
  const CSUser stored = Stored();
  EXPECT_EQ(stored.otpCode.value_or(""), code);
  EXPECT_EQ(stored.otpTime, now_);

  // While a code is pending the right password alone gives -12; the code in the password's place
  // logs in and returns bob's id, 1.
  EXPECT_EQ(store_->CheckUserLogin(1, "bob", "Bob-Pass1", false), -12);
  EXPECT_EQ(store_->CheckUserLogin(1, "bob", code, false), 1);
  // A code was made: the next logins need none until the renewal interval passes.
  user = Stored();
  EXPECT_EQ(store_->SendOneTimePassword(user, 0, 0, false), 0);
  // One day is 86400 seconds counted from the stored otpTime: at 86399 nothing is sent, one second
  // later a new code is.
  user.otpRenewDays = 1;
  ASSERT_TRUE(store_->SaveUser(user));
  now_ += 86399;
  EXPECT_EQ(store_->SendOneTimePassword(user, 0, 0, false), 0);
  now_ += 1;
  EXPECT_EQ(store_->SendOneTimePassword(user, 1, 8, false), 1);
  const std::string renewed = CodeIn(NextMail(server).data);
  EXPECT_EQ(renewed.size(), 8u);
  EXPECT_EQ(Stored().otpCode.value_or(""), renewed);
}

TEST_F(OneTimePasswordTest, TheAdministratorResendsThePendingCode) {
  ScriptPeer server("smtp_server.py", {"--mode", "plain"});
  ASSERT_TRUE(server.Started());
  SaveSender(server.Host());
  CSDomain domain;
  domain.id = 1;
  domain.otpLength = 4;
  ASSERT_TRUE(store_->SaveDomain(domain));
  CSUser user = AddUser("");
  EXPECT_EQ(store_->SendOneTimePassword(user, 0, 0, true), 1);
  const Received first = NextMail(server);
  EXPECT_EQ(first.to, "admin@example.com");
  const std::string code = CodeIn(first.data);
  EXPECT_EQ(code.size(), 4u);
  // The clock has not moved, yet this sends again, and the mail must repeat the first code instead
  // of replacing it.
  EXPECT_EQ(store_->SendOneTimePassword(user, 0, 0, true), 1);
  EXPECT_EQ(CodeIn(NextMail(server).data), code);
}

TEST_F(OneTimePasswordTest, AFailedMailKeepsNoCode) {
  SaveSender("127.0.0.1:" + std::to_string(kest::test::FreeLoopbackPort()));
  CSUser user = AddUser("bob@example.com");
  EXPECT_EQ(store_->SendOneTimePassword(user, 0, 0, false), 0);
  EXPECT_FALSE(user.otpCode.has_value());
  // An absent and an empty stored code both count as none. The time must stay 0 too, so the failed
  // attempt does not pass for a code already made.
  EXPECT_FALSE(Stored().otpCode.has_value() && !Stored().otpCode->empty());
  EXPECT_EQ(Stored().otpTime, 0);
}

TEST_F(OneTimePasswordTest, NoSenderNoCode) {
  CSUser user = AddUser("bob@example.com");
  // No sender is saved in this test, so both an id of 0 and one that matches nothing must end in
  // 0.
  user.otpSender = 0;
  EXPECT_EQ(store_->SendOneTimePassword(user, 0, 0, false), 0);
  user.otpSender = 99;  // no such notification
  EXPECT_EQ(store_->SendOneTimePassword(user, 0, 0, false), 0);
}

}  // namespace
