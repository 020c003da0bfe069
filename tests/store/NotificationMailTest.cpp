/*
 * Sends notification mails to a local SMTP stub and compares what arrives. FireNotification loads
 * a stored notification, decides from the result of the transfer whether a mail is due, fills the
 * templates and sends; SendNotificationMail is also called directly for its errors. Most tests
 * save notification 5 through SaveTarget, pointed at the stub, and then read the stub's
 * transcript.
 */
#include "store/NotificationMail.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "common/LogSink.h"
#include "net/CUT_ERR.h"
#include "records/CSNotification.h"
#include "records/CSUser.h"
#include "tests/store/StoreTestSupport.h"
#include "tests/support/SmtpPeers.h"

namespace {

using kest::test::mail::DataBlocks;
using kest::test::mail::ReceivedLines;
using kest::test::mail::SmtpStub;

constexpr std::time_t kJan31 = 1706695200;  // 2024-01-31 10:00:00 UTC

// The time zone is fixed to UTC because the time in a mail is compared as text; kJan31 has to come
// out as 20240131100000.
class NotificationMailTest : public StoreTest {
protected:
  void SetUp() override {
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    WriteConfig("[Global]\r\n");
    store_ = OpenStore();
  }

  // Saves notification 5 for the stub, without login; `edit` sets the rest.
  void SaveTarget(const SmtpStub& stub, const std::function<void(CSNotification&)>& edit) {
    CSNotification n = PlainMailSender(5, stub.Host());
    n.from = "Kest <kest@example.com>";
    edit(n);
    ASSERT_TRUE(store_->SaveNotification(n));
  }

  // The header line of `name` and the body of the first message the stub received.
  static std::pair<std::string, std::string> HeaderAndBody(SmtpStub& stub, const std::string& name) {
    const std::vector<std::string> data = DataBlocks(stub.Transcript());
    // Without a message the result is a pair of empty texts, so the caller's comparison fails
    // instead of the access to the first block.
    if (data.empty()) return {};
    const std::string& block = data.front();
    // The line break before the name keeps a match from starting in the middle of a line; the + 2
    // below skips it again.
    const size_t start = block.find("\r\n" + name + ": ");
    const size_t end = block.find("\r\n", start + 2);
    const size_t body = block.find("\r\n\r\n") + 4;
    // The five characters cut from the end are the CR LF, dot, CR LF that close an SMTP message.
    return {block.substr(start + 2, end - start - 2), block.substr(body, block.size() - body - 5)};
  }

  std::unique_ptr<CRegFuncSrvr> store_;
};

}  // namespace

TEST_F(NotificationMailTest, TemplatesGetEveryPlaceholderOnce) {
  SmtpStub stub("{}");
  ASSERT_TRUE(stub.Started());
  SaveTarget(stub, [](CSNotification& n) {
    // The longer names must be replaced first, or %333 would be read as %3 followed by 33. For
    // 5000 bytes, %333 gives 0 whole megabytes, %33 gives 4 kilobytes (5000 / 1024, rounded down)
    // and %3 gives 5000.
    n.subject = "S %1|%2|%333|%33|%3|%4|%5|%6|%8|%KESTFILENAME9999";
    n.message = "B %1|%2|%333|%33|%3|%4|%5|%6|%8\\n%KESTFILENAME9999";
  });
  CSUser user;
  user.name = "bob";
  const std::string extra = "post-processing ok";
  std::string error = "stale";
  // The folder and the file name contain %6 and %3 themselves. They must arrive unchanged, which
  // shows that inserted values are not searched for placeholders again.
  EXPECT_EQ(FireNotification(nullptr, *store_, &user, 5, kNotifyUpload, "/up%6", "/srv/up/x%3.txt",
                             5000, true, &error, &extra, kJan31),
            0);
  // A successful send also clears the error text left from earlier.
  EXPECT_EQ(error, "");
  const auto [subject, body] = HeaderAndBody(stub, "Subject");
  EXPECT_EQ(subject,
            "Subject: S x%3.txt|/up%6|0|4|5000|20240131100000|upload|success|bob|%KESTFILENAME9999");
  // Only the body replaces %KESTFILENAME9999, with the full path, and turns the written \n into a
  // line break. The extra text follows on a line of its own.
  EXPECT_EQ(body,
            "B x%3.txt|/up%6|0|4|5000|20240131100000|upload|success|bob\r\n/srv/up/x%3.txt\r\n"
            "post-processing ok\r\n");
}

TEST_F(NotificationMailTest, EmptyTemplatesAndRecipientUseTheDefaults) {
  SmtpStub stub("{}");
  ASSERT_TRUE(stub.Started());
  SaveTarget(stub, [](CSNotification& n) { n.to.clear(); });
  EXPECT_EQ(FireNotification(nullptr, *store_, nullptr, 5, kNotifyDownload, "/", "C:\\dir\\f.bin",
                             0, false, nullptr, nullptr, kJan31),
            0);
  const std::vector<kest::test::mail::StubEvent> events = stub.Transcript();
  const std::vector<std::string> lines = ReceivedLines(events);
  // With no recipient set, the mail goes to the address inside the sender, without the display
  // name around it.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "RCPT TO:<kest@example.com>\r\n"), lines.end());
  const std::string data = DataBlocks(events).at(0);
  // The user is null here, which leaves the name empty between "by" and the dash.
  EXPECT_NE(data.find("\r\nSubject: Transfer update\r\n"), std::string::npos);
  EXPECT_NE(data.find("\r\n\r\n20240131100000 download of C:\\dir\\f.bin by  -  failed\r\n"),
            std::string::npos)
      << data;
}

TEST_F(NotificationMailTest, SizesAndLineBreaksOfTheTemplates) {
  SmtpStub stub("{}");
  ASSERT_TRUE(stub.Started());
  SaveTarget(stub, [](CSNotification& n) {
    n.subject = "A\\r\\nB\\nC %8";
    n.message = "%333/%33/%3 %8";
  });
  EXPECT_EQ(FireNotification(nullptr, *store_, nullptr, 5, kNotifyUpload, "/", "/f", 0, true,
                             nullptr, nullptr, kJan31),
            0);
  const auto [subject, body] = HeaderAndBody(stub, "Subject");
  // The four characters \r\n written in the template are dropped from the subject, while a single
  // written \n stays as text.
  EXPECT_EQ(subject, "Subject: AB\\nC %8");  // header values are single-line
  // With a size of 0 the first two values carry their units, unlike the bare 0 and 4 for 5000
  // bytes. Without a user, %8 is left as it stands.
  EXPECT_EQ(body, "0MB/0KB/0 %8\r\n");
}

TEST_F(NotificationMailTest, ResultSwitchDecidesWhetherMailIsDue) {
  // A value of 1 sends on success only, 2 on failure only; 3 is checked for a failure and 0 for a
  // success, and both send. The call returns 0 even when no mail is due.
  struct Row {
    int when;
    bool success;
    bool sent;
  } rows[] = {{1, true, true}, {1, false, false}, {2, true, false},
              {2, false, true}, {3, false, true}, {0, true, true}};
  for (const Row& row : rows) {
    SmtpStub stub("{}");
    ASSERT_TRUE(stub.Started());
    SaveTarget(stub, [&](CSNotification& n) { n.when = row.when; });
    EXPECT_EQ(FireNotification(nullptr, *store_, nullptr, 5, kNotifyUpload, "/", "/f", 1, row.success,
                               nullptr, nullptr, kJan31),
              0);
    EXPECT_EQ(DataBlocks(stub.Transcript(row.sent ? 5000 : 300)).size(), row.sent ? 1u : 0u)
        << "when " << row.when << " success " << row.success;
  }
}

TEST_F(NotificationMailTest, FailuresReachTheLogWindowAndTheErrorText) {
  // The refusal has two lines, and the error text takes only the last of them.
  SmtpStub stub(R"({"MAIL": "550-sender\r\n550 refused"})");
  ASSERT_TRUE(stub.Started());
  LogSink window;
  NotificationMailServer server;
  server.server = stub.Host();
  server.loginChoice = 3;
  std::string error;
  // Of the two sender addresses only the first goes into MAIL FROM. The 7 comes back as the wParam
  // of each message posted to the window.
  EXPECT_EQ(SendNotificationMail(&window, 7, server, "kest@example.com, other@example.com",
                                 "admin@example.com", "s", "b", &error),
            CUT_ERR::kNoResponse);
  // The result code is the general kNoResponse, so the server's own words are found only in this
  // text.
  EXPECT_EQ(error, "550 refused");
  std::vector<std::string> posted;
  while (auto m = window.TryTake()) posted.push_back(std::to_string(m->wParam) + " " + m->msg->Text());
  EXPECT_EQ(posted, (std::vector<std::string>{"7 Attempting notification...", "7 550 refused\r\n",
                                              "7 There was no response from the server."}));
  const std::vector<std::string> lines = ReceivedLines(stub.Transcript());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "MAIL FROM:<kest@example.com>\r\n"), lines.end());

  error.clear();
  // A list of 256 characters is over the limit, and the text names the value that is too long. No
  // log window is needed for this.
  EXPECT_EQ(SendNotificationMail(nullptr, 0, server, "a@example.com", std::string(256, 'x'), "s",
                                 "b", &error),
            CUT_ERR::kParameterTooLong);
  EXPECT_EQ(error, "The notification's recipients is too long.");

  NotificationMailServer nowhere;
  nowhere.server = "127.0.0.1:1";
  error.clear();
  EXPECT_EQ(SendNotificationMail(nullptr, 0, nowhere, "a@example.com", "b@example.com", "s", "b",
                                 &error),
            CUT_ERR::kSocketConnectFailed);
  // No server answered, so there is no reply to quote and the text is the one that belongs to the
  // code.
  EXPECT_EQ(error, CUT_ERR::GetErrorString(CUT_ERR::kSocketConnectFailed));
}
