/*
 * Drives the Qt dialogs through their numbered controls and checks the records, messages and saved
 * settings that result. The dialogs ask through prompter_, so an answer has to be set before the
 * click that needs it, and what was shown is read back from prompter_.shown. A dialog that opens
 * modally from a click is answered by a timer instead. OpenStore() gives a separate reader where
 * the test must see what was really saved.
 */
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include "WidgetTestSupport.h"
#include "gui/widgets/CDlgGroupWidget.h"
#include "gui/widgets/CDlgSetupWidget.h"
#include "gui/widgets/CSecureEdit.h"
#include "gui/widgets/CUserPropsWidget.h"
#include "gui/widgets/DialogRegistry.h"
#include "records/CSGroup.h"
#include "store/MachineRegistry.h"
#include "tests/support/SmtpPeers.h"

namespace {

using DialogWidgetsTest = WidgetTest;

// The row must exist, as topLevelItem() returns null outside the list. Clearing first leaves this
// row as the only one selected.
void SelectRow(QTreeWidget* list, int row) {
  list->clearSelection();
  list->topLevelItem(row)->setSelected(true);
}

TEST_F(DialogWidgetsTest, UserDialogSavesWhatIsTypedAndTabEndsAtOk) {
  CSUser user;
  user.domainId = kDomain;
  CUserPropsWidget dialog(*store_, prompter_, user, true);
  dialog.show();
  // Keyboard focus belongs to the active window, so the dialog is made active before focusWidget()
  // is used to judge where Tab went.
  QApplication::setActiveWindow(&dialog);
  EXPECT_EQ(dialog.findChild<QWidget*>("CUserPropsPerms"), nullptr)
      << "pages are made when first selected";
  QLineEdit* last = Control<QLineEdit>(&dialog, 1299);
  last->setFocus();
  QTest::keyClick(last, Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), Control<QPushButton>(&dialog, 1));

  Control<QLineEdit>(&dialog, 1141)->setText("anna");
  QTest::keyClicks(Control<CSecureEdit>(&dialog, 1145), "pw");
  Control<QCheckBox>(&dialog, 1710)->setChecked(true);
  // Typed key by key because setText() bypasses a line edit's validator: of "3x" the 3 is kept and
  // the x dropped, which gives maxPerAddress 3.
  QTest::keyClicks(Control<QLineEdit>(&dialog, 1165), "3x");
  // The permissions page is made only when it is selected, so this has to come before its controls
  // are looked up.
  dialog.Tree()->setCurrentItem(dialog.Tree()->topLevelItem(CUserProps::kPermissions));
  ASSERT_NE(dialog.findChild<QWidget*>("CUserPropsPerms"), nullptr);
  Control<QLineEdit>(&dialog, 1410)->setText("/srv/anna/");
  Control<QCheckBox>(&dialog, 1180)->click();
  Control<QPushButton>(&dialog, 1189)->click();
  Control<QCheckBox>(&dialog, 1181)->click();
  Control<QPushButton>(&dialog, 1)->click();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(user.name, "anna");
  EXPECT_EQ(user.password, "pw");
  EXPECT_EQ(user.maxPerAddress, 3) << "the number box takes digits only";
  EXPECT_EQ(user.Permissions(), std::vector<std::string>{"/srv/anna/,R--------"});
}

TEST_F(DialogWidgetsTest, OneTimeCodeSendMailsOffTheGuiThread) {
  kest::test::mail::ScriptPeer mailServer("smtp_server.py", {"--mode", "plain"});
  ASSERT_TRUE(mailServer.Started());
  ASSERT_TRUE(store_->SaveNotification(PlainMailSender(44, mailServer.Host())));
  SaveTestUser(*store_, kDomain, 7, "anna", "pw", [](CSUser& user) { user.otpSender = 44; });
  ASSERT_TRUE(store_->SaveConfig());
  CSUser user = StoredUser(7);
  const auto dialog = ShowUserDialog(user, false, CUserProps::kSecurity);
  QPushButton* send = Control<QPushButton>(dialog.get(), 3118);
  // The stored user has sender 44 but no address yet, so this click ends in the message below.
  // With 3113 filled in, the second click goes through.
  send->click();
  EXPECT_EQ(prompter_.shown,
            std::vector<std::string>{"Select notification server/contact before proceeding..."});
  Control<QLineEdit>(dialog.get(), 3113)->setText("anna@example.com");
  prompter_.yesNo = {true};
  send->click();
  EXPECT_FALSE(send->isEnabled()) << "one mail at a time";
  QElapsedTimer waited;
  waited.start();
  // The outcome reaches the dialog through the event loop, so events are processed until the third
  // message or for 30 seconds. The size is asserted afterwards, before shown[2] is read.
  while (prompter_.shown.size() < 3 && waited.elapsed() < 30000)
    QApplication::processEvents(QEventLoop::AllEvents, 50);
  ASSERT_EQ(prompter_.shown.size(), 3u);
  EXPECT_EQ(prompter_.shown[2], "OTP sent...");
  EXPECT_TRUE(send->isEnabled());
  const std::string code = kest::test::mail::MailedOneTimeCode(mailServer);
  ASSERT_EQ(code.size(), 6u);
  EXPECT_EQ(StoredUser(7).otpCode.value_or(""), code);
  EXPECT_EQ(StoredUser(7).otpAddress.value_or(""), "anna@example.com");
}

TEST_F(DialogWidgetsTest, UserDialogRefusalKeepsItOpen) {
  CSUser user;
  user.domainId = kDomain;
  const auto dialog = ShowUserDialog(user, true, CUserProps::kSecurity);
  EXPECT_FALSE(Control<QPushButton>(dialog.get(), 3118)->isEnabled())
      << "a new user has no record to mail from";
  // The name a/b is refused at OK: one message is shown and the caller's CSUser is left without a
  // name, so nothing typed is copied into it before the checks pass.
  Control<QLineEdit>(dialog.get(), 1141)->setText("a/b");
  Control<QPushButton>(dialog.get(), 1)->click();
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(prompter_.shown.size(), 1u);
  EXPECT_TRUE(user.name.empty());
}

TEST_F(DialogWidgetsTest, GroupPermissionsHaveNoDuplicationBox) {
  CSGroup group;
  CDlgGroupWidget dialog(prompter_, group);
  dialog.show();
  dialog.SelectPage(CDlgGroup::kPermissions);
  // isHidden() is true only for a widget hidden itself, not for one whose parent is merely out of
  // view, so the box must have been hidden on purpose.
  EXPECT_TRUE(Control<QCheckBox>(&dialog, 3124)->isHidden());
  Control<QLineEdit>(&dialog, 1271)->setText("team");
  Control<QPushButton>(&dialog, 1)->click();
  EXPECT_EQ(group.name, "team");
}

TEST_F(DialogWidgetsTest, SetupListsSelectsAndDeletesByControlNames) {
  AddUser(7, "anna");
  AddUser(8, "bert");
  CDlgSetupWidget setup(*store_, prompter_, [] {});
  setup.show();
  auto* domains = Control<QTreeWidget>(&setup, 1204);
  auto* users = Control<QTreeWidget>(&setup, 1205);
  EXPECT_FALSE(Control<QPushButton>(&setup, 1210)->isEnabled());
  EXPECT_FALSE(users->isEnabled());
  EXPECT_TRUE(Control<QPushButton>(&setup, 1277)->isEnabled()) << "domains open CDlgDomain";
  SelectRow(domains, 0);
  EXPECT_TRUE(Control<QPushButton>(&setup, 1210)->isEnabled());
  EXPECT_FALSE(Control<QPushButton>(&setup, 1212)->isEnabled());
  ASSERT_EQ(users->topLevelItemCount(), 2);
  EXPECT_EQ(Control<QLabel>(&setup, 1545)->text(), "Users (2)");
  SelectRow(users, 1);
  EXPECT_TRUE(Control<QPushButton>(&setup, 1212)->isEnabled());
  // This one answer both confirms the delete and sets "askdu", which is why the reader finds 1
  // below although its default there is 0.
  prompter_.dontAsk = {true};
  Control<QPushButton>(&setup, 1212)->click();
  ASSERT_EQ(users->topLevelItemCount(), 1);
  EXPECT_EQ(users->topLevelItem(0)->text(0), "anna");
  (void)WriteMachineDword("Global", "dbr", 0);
  // "dbr" was put to 0 just before, so the 1 read next shows that this OK wrote it.
  Control<QPushButton>(&setup, 1)->click();
  EXPECT_EQ(ReadMachineDword("Global", "dbr"), 1u);
  auto reader = OpenStore();
  EXPECT_EQ(reader->UserIds(kDomain), std::vector<long>{7});
  EXPECT_EQ(reader->ReadInt("Global", "askdu", 0), 1);
}

TEST_F(DialogWidgetsTest, SetupNewUserRunsTheUserDialog) {
  CDlgSetupWidget setup(*store_, prompter_, [] {});
  setup.show();
  SelectRow(Control<QTreeWidget>(&setup, 1204), 0);
  bool answered = false;
  // The click on 1210 runs the user dialog modally and returns only once that is closed, so the
  // answer is queued beforehand and fires inside the dialog's own event loop. A failed ASSERT here
  // leaves just the lambda; the answered flag lets the test notice.
  QTimer::singleShot(0, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    ASSERT_NE(modal, nullptr);
    EXPECT_EQ(modal->objectName(), "CUserProps");
    Control<QLineEdit>(modal, 1141)->setText("anna");
    Control<QPushButton>(modal, 1)->click();
    answered = true;
  });
  prompter_.yesNo = {true};
  Control<QPushButton>(&setup, 1210)->click();
  EXPECT_TRUE(answered);
  ASSERT_EQ(Control<QTreeWidget>(&setup, 1205)->topLevelItemCount(), 1);
  EXPECT_TRUE(std::filesystem::is_directory(baseFolder_ + "anna/"));
  // The OK of Setup itself is not clicked in this test, so the new user must have been saved when
  // the user dialog was accepted.
  EXPECT_EQ(OpenStore()->UserIds(kDomain).size(), 1u);
}

}  // namespace

namespace {

TEST_F(DialogWidgetsTest, EveryRegisteredDialogOpensOnTheSite) {
  AddUser(7, "anna");
  // The site names the user added above, so dialogs that work on a user or a domain have real
  // records to open on.
  DialogSite site{*store_, prompter_, kDomain, 7, {}, {}, {}};
  for (const std::string_view name : DialogNames()) {
    SCOPED_TRACE(std::string(name));
    const std::unique_ptr<QDialog> dialog = MakeDialog(name, site);
    ASSERT_NE(dialog, nullptr);
    dialog->show();
    EXPECT_EQ(dialog->objectName().toStdString(), name);
  }
  EXPECT_EQ(MakeDialog("CNoSuchDialog", site), nullptr);
}

}  // namespace
