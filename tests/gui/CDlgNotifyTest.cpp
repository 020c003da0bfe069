/*
 * Tests the dialog that edits one notification, from loading a record to saving it, and its test
 * button, which sends a real mail to a scripted SMTP server. OK validates the input and keeps the
 * dialog open when something cannot be stored; Save then copies the model into the record. The
 * test button works on what the dialog shows at that moment, without OK, and the mail is sent in
 * the background, so those tests wait for a message in prompter_ before they look at what the
 * server reported.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "NotifyTestSupport.h"
#include "SmtpTls.h"
#include "gui/widgets/CDlgNotifyWidget.h"
#include "gui/widgets/CSecureEdit.h"
#include "records/CSNotification.h"

namespace {

using kest::test::mail::Base64Decode;
using kest::test::mail::ScriptPeer;
using NotifyTest = WidgetTest;

// Boxes 1603, 1607 and 1609 stand for login kinds 1, 2 and 3. Clearing the checked box gives 0,
// unlike the log period boxes, which keep their number: stored 1, click 1603, saved 0.
TEST_F(NotifyTest, AuthenticationBoxesAreRadiosThatCanBeCleared) {
  struct Row {
    const char* what;
    int32_t stored;
    std::vector<int> clicks;
    std::vector<bool> boxes;
    int32_t kind;
  } rows[] = {
      {"the stored kind is checked", 2, {}, {false, true, false}, 2},
      {"another box clears the others", 2, {1609}, {false, false, true}, 3},
      {"a checked box cleared leaves none", 1, {1603}, {false, false, false}, 0},
      {"two clicks", 0, {1609, 1603}, {true, false, false}, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    CSNotification record;
    // Needed because OK refuses an empty description, and the login kind would then not be tested.
    record.description = "ops";
    record.loginKind = row.stored;
    CDlgNotify model;
    model.Load(record);
    CDlgNotifyWidget dialog(model, prompter_);
    dialog.show();
    for (const int id : row.clicks) Control<QCheckBox>(&dialog, id)->click();
    EXPECT_EQ(Checked(&dialog, {1603, 1607, 1609}), row.boxes);
    Control<QPushButton>(&dialog, 1)->click();
    model.Save(record);
    EXPECT_EQ(record.loginKind, row.kind);
  }
}

TEST_F(NotifyTest, OkCopiesTheRecordAndKeepsThePasswordMasked) {
  CSNotification record = PlainMailSender(44, "localhost:25");
  record.description = "ops";
  record.password = "old";
  record.when = 2;
  CDlgNotify model;
  model.Load(record);
  CDlgNotifyWidget dialog(model, prompter_);
  dialog.show();
  EXPECT_EQ(Checked(&dialog, {1606, 1617, 1618}), (std::vector<bool>{false, true, false}));
  auto* password = Control<CSecureEdit>(&dialog, 1605);
  // One mask character for each character of "old", so the length shows but the text does not.
  EXPECT_EQ(password->displayText(), QString(3, QChar(CSecureEdit::kMask)));
  password->clear();
  // Sends key events instead of setting the text, so the edit's own key handling is tested as
  // well.
  QTest::keyClicks(password, "n3w");
  Control<QRadioButton>(&dialog, 1618)->click();
  Control<QCheckBox>(&dialog, 1636)->click();
  // The C++ escape gives a backslash followed by the letter n, not a line break. It is stored as
  // typed, whereas a real line break in this field is refused.
  Control<QLineEdit>(&dialog, 1616)->setText("%1 in %2\\n%6");
  Control<QPushButton>(&dialog, 1)->click();
  ASSERT_EQ(dialog.result(), QDialog::Accepted);
  model.Save(record);
  EXPECT_EQ(record.password, "n3w");
  EXPECT_EQ(record.when, 3);
  EXPECT_EQ(record.tls12Only, 1);
  EXPECT_EQ(record.message, "%1 in %2\\n%6");
  EXPECT_EQ(record.id, 44);
}

// Each row spoils one field of an otherwise acceptable record, so exactly one message must appear
// and the dialog must stay open.
TEST_F(NotifyTest, OkRefusesWhatCannotBeStored) {
  struct Row {
    int control;
    const char* text;
    const char* message;
  } rows[] = {
      {1630, "", "Please enter a description"},
      {1616, "two\nlines", "\"Mail message\" must be one line."},
      {1613, "\u20AC",
       "\"Mail subject\" holds a character the configuration file cannot keep "
       "(above U+00FF)."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.message);
    // The prompter is shared by the rows, so an earlier message would spoil the comparison below.
    prompter_.shown.clear();
    CSNotification record;
    record.description = "ops";
    CDlgNotify model;
    model.Load(record);
    CDlgNotifyWidget dialog(model, prompter_);
    dialog.show();
    Control<QLineEdit>(&dialog, row.control)->setText(QString::fromUtf8(row.text));
    Control<QPushButton>(&dialog, 1)->click();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(prompter_.shown, std::vector<std::string>{row.message});
  }
}

TEST_F(NotifyTest, HelpShowsTheMacros) {
  CDlgNotify model;
  CDlgNotifyWidget dialog(model, prompter_);
  Control<QPushButton>(&dialog, 1631)->click();
  ASSERT_EQ(prompter_.shown.size(), 1u);
  // rfind with position 0 can match only at the start, so this checks how the help text begins and
  // leaves the rest open.
  EXPECT_EQ(prompter_.shown[0].rfind("%1 - file\n\n%2 - path\n\n", 0), 0u);
}

// Splits at white space, and runs of it count as one separator. An empty field would vanish and
// shift the others, so the expected mail lines have "-" where there is no login.
std::vector<std::string> Fields(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> fields;
  for (std::string field; in >> field;) fields.push_back(field);
  return fields;
}

TEST_F(NotifyTest, TestSendsWhatTheDialogShowsOffTheGuiThread) {
  const kest::test::mail::ServerTlsFiles tls = kest::test::mail::MakeServerTls(home_.path(), true);
  // The test root is trusted through the user's "ROOT" store; reading the system's CA bundle
  // beside it only costs time.
  ::setenv("SSL_CERT_FILE", "/dev/null", 1);
  struct Row {
    const char* what;
    const char* mode;
    int authBox;
    bool noTls;
    const char* password;
    const char* to;
    const char* shown;       // the message's start
    const char* authLine;    // empty: no login
    const char* mailFields;  // "TLS LOGIN FROM RCPT"; empty: no mail
  } rows[] = {
      {"AUTH LOGIN", "plain", 1603, true, "secret", "admin@example.com", "Notification sent",
       "auth LOGIN user secret 1", "0 user kest@example.com admin@example.com"},
      {"no login over a plain connection", "plain", 1609, true, "", "admin@example.com",
       "Notification sent", "", "0 - kest@example.com admin@example.com"},
      {"STARTTLS with a test certificate", "starttls", 1603, false, "secret", "admin@example.com",
       "Notification sent", "auth LOGIN user secret 1",
       "1 user kest@example.com admin@example.com"},
      {"an empty to address mails the from address", "plain", 1609, true, "", "",
       "Notification sent", "", "0 - kest@example.com kest@example.com"},
      {"a refusal shows the server's line", "plain", 1603, true, "wrong", "admin@example.com",
       "535 ", "auth LOGIN user wrong 0", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    prompter_.shown.clear();
    ScriptPeer server("smtp_server.py", {"--mode", row.mode, "--cert", tls.cert, "--key", tls.key});
    ASSERT_TRUE(server.Started());
    CDlgNotify model;
    CDlgNotifyWidget dialog(model, prompter_);
    dialog.show();
    Control<QLineEdit>(&dialog, 1630)->setText("ops");
    Control<QLineEdit>(&dialog, 1601)->setText("kest@example.com");
    Control<QLineEdit>(&dialog, 1610)->setText(row.to);
    Control<QLineEdit>(&dialog, 1602)->setText(QString::fromStdString(server.Host()));
    Control<QLineEdit>(&dialog, 1604)->setText("user");
    QTest::keyClicks(Control<CSecureEdit>(&dialog, 1605), row.password);
    Control<QCheckBox>(&dialog, row.authBox)->click();
    if (row.noTls) Control<QCheckBox>(&dialog, 1611)->click();
    Control<QLineEdit>(&dialog, 1613)->setText("Test of %1");
    Control<QLineEdit>(&dialog, 1616)->setText("It works");
    QPushButton* test = Control<QPushButton>(&dialog, 3119);
    test->click();
    // The click returns before the mail is sent. The button has to be off by then, and on again
    // once the message has appeared.
    EXPECT_FALSE(test->isEnabled()) << "one test at a time";
    ASSERT_TRUE(WaitUntil([&] { return !prompter_.shown.empty(); }));
    EXPECT_EQ(prompter_.shown[0].rfind(row.shown, 0), 0u) << prompter_.shown[0];
    EXPECT_TRUE(test->isEnabled());
    // The server reports its lines in order, so the login line must be read before the mail line.
    // Where no login is expected, a stray login line would be taken for the mail and fail the
    // count below, as it has five fields and not six.
    if (*row.authLine != '\0') {
      EXPECT_EQ(server.NextLine(), row.authLine);
    }
    // A refused login ends the exchange, so there is no mail line to wait for.
    if (*row.mailFields == '\0') continue;
    const std::vector<std::string> mail = Fields(server.NextLine());
    ASSERT_EQ(mail.size(), 6u);
    EXPECT_EQ(mail[0], "mail");
    std::ostringstream fields;
    fields << mail[1] << ' ' << mail[2] << ' ' << mail[3] << ' ' << mail[4];
    EXPECT_EQ(fields.str(), row.mailFields);
    const std::string data = Base64Decode(mail[5]);
    // The test mail goes out with "%1" as typed, with no file name put in its place.
    EXPECT_NE(data.find("Subject: Test of %1\r\n"), std::string::npos) << data;
    // The blank line ends the mail headers, so this finds the text at the start of the body.
    EXPECT_NE(data.find("\r\n\r\nIt works"), std::string::npos) << data;
  }
}

// The missing description stops OK but not the test button, which shows the complaint and then
// sends.
TEST_F(NotifyTest, TestWithoutDescriptionSaysSoAndSendsAllTheSame) {
  ScriptPeer server("smtp_server.py", {"--mode", "plain"});
  ASSERT_TRUE(server.Started());
  CDlgNotify model;
  model.Load(PlainMailSender(44, server.Host()));
  CDlgNotifyWidget dialog(model, prompter_);
  dialog.show();
  Control<QPushButton>(&dialog, 3119)->click();
  // Waits for two messages, because the first one is the complaint and says nothing about the
  // sending.
  ASSERT_TRUE(WaitUntil([&] { return prompter_.shown.size() == 2; }));
  EXPECT_EQ(prompter_.shown,
            (std::vector<std::string>{"Please enter a description", "Notification sent"}));
}

}  // namespace
