/*
 * Drives the SSH settings through real Qt widgets, found by their control numbers, and checks that
 * the controls, the dialogs they open and the domain record agree. The dialog works on a record
 * passed by reference, so a test reads the outcome from its own CSDomain after clicking button 1
 * for OK or 2 for cancel. Clicking a button that opens a modal dialog blocks until that dialog
 * closes. Such a step is therefore queued with OnModal before the click, and it must close the
 * dialog itself.
 */
#include <QComboBox>
#include <QListWidget>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include "SshDialogTestSupport.h"
#include "WidgetTestSupport.h"
#include "gui/widgets/CDlgSSHAlgorithmsWidget.h"
#include "gui/widgets/CDlgSSHhostkeyWidget.h"
#include "gui/widgets/CUserPropsWidget.h"
#include "store/CRegFuncSrvr.h"

namespace {

using namespace ssh_dialog_test;
using CDlgSSHhostkeyWidgetTest = WidgetTest;

// Runs `step` on the next modal dialog once it is shown.
void OnModal(std::function<void(QWidget*)> step) {
  // A zero timer fires only once an event loop runs, which here is the loop of the modal dialog
  // about to open. Called after the blocking click, this would come too late. The ASSERT leaves
  // just the lambda and not the test, so tests that must know the step ran set a flag in it.
  QTimer::singleShot(0, [step = std::move(step)] {
    QWidget* modal = QApplication::activeModalWidget();
    ASSERT_NE(modal, nullptr);
    step(modal);
  });
}

void SelectEntries(QListWidget* list, std::initializer_list<int> rows) {
  list->clearSelection();
  for (const int row : rows) list->item(row)->setSelected(true);
}

// The record sets no key kind, so RSA is shown as checked and OK writes rsaHostKey as 1. The pass
// phrase is longer than four characters and therefore is not replaced on OK.
TEST_F(CDlgSSHhostkeyWidgetTest, ShowsTheFingerprintAtOpeningAndOkStoresTheControls) {
  const std::filesystem::path key = home_.path() / "certs" / "00000005";
  std::filesystem::create_directories(key.parent_path());
  SaveKey(ssh::kKeyRsa, 1024, key, "pass-phrase");
  CSDomain domain;
  domain.id = kDomain;
  domain.hostKeyBase = key.string();
  domain.certificatePassword = "pass-phrase";
  domain.sshPort = 22;
  domain.sshCharsetMode = 1;
  CDlgSSHhostkeyWidget dialog(*store_, prompter_, domain);
  dialog.show();
  auto* fingerprint = Control<QLineEdit>(&dialog, 1400);
  EXPECT_EQ(HexPairs(fingerprint->text().toStdString()),
            KeygenFingerprint(key, "pass-phrase", "md5"));
  EXPECT_EQ(Control<QLineEdit>(&dialog, 1409)->text().toStdString(), key.string());
  // Changing the selection must recompute the fingerprint at once; entry 2 is SHA-256.
  Control<QComboBox>(&dialog, 1665)->setCurrentIndex(2);
  EXPECT_EQ(HexPairs(fingerprint->text().toStdString()),
            KeygenFingerprint(key, "pass-phrase", "sha256"));
  EXPECT_TRUE(Control<QCheckBox>(&dialog, 1640)->isChecked());
  EXPECT_TRUE(Control<QCheckBox>(&dialog, 3122)->isHidden());
  EXPECT_EQ(Control<QComboBox>(&dialog, 1572)->currentText(), "UTF8");

  Control<QLineEdit>(&dialog, 1467)->setText("2222");
  // Clicking toggles the box: 1643 is the EC host key type and 1437 is compression, both off at
  // the start.
  Control<QCheckBox>(&dialog, 1643)->click();
  Control<QCheckBox>(&dialog, 1437)->click();
  // The text is typed into the editable box and is not one of its entries, so it is stored as code
  // page 1252.
  Control<QComboBox>(&dialog, 1572)->setEditText("1252");
  Control<QPushButton>(&dialog, 1)->click();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(domain.sshPort, 2222);
  EXPECT_EQ(domain.rsaHostKey, 1);
  EXPECT_EQ(domain.ecdsaHostKey, 1);
  EXPECT_EQ(domain.sshCompression, 1);
  EXPECT_EQ(domain.sshCharsetMode, 1252);
  EXPECT_EQ(domain.certificatePassword, "pass-phrase");
}

TEST_F(CDlgSSHhostkeyWidgetTest, ExportWritesTheChosenFormatOfTheKeyInUse) {
  const std::filesystem::path key = home_.path() / "00000005";
  // Only the ".dsa" file exists, so the export can succeed only by following the DSA kind set in
  // the record.
  SaveKey(ssh::kKeyDsa, 1024, key.string() + ".dsa", "pass-phrase");
  CSDomain domain;
  domain.hostKeyBase = key.string();
  domain.certificatePassword = "pass-phrase";
  domain.dsaHostKey = 1;
  CDlgSSHhostkeyWidget dialog(*store_, prompter_, domain);
  dialog.show();
  const std::filesystem::path out = home_.path() / "server.pub";
  // The path has to be scripted before the export starts, because the prompter returns it in place
  // of a file dialog.
  prompter_.saveFiles = {out.string()};
  bool exported = false;
  OnModal([&](QWidget* exporter) {
    EXPECT_EQ(exporter->objectName(), "CDlgCertExport");
    EXPECT_TRUE(Control<QRadioButton>(exporter, 1550)->isChecked());
    Control<QRadioButton>(exporter, 1552)->click();
    Control<QPushButton>(exporter, 1)->click();
    // OK must have closed the exporter by now; the flag also proves that the step ran.
    exported = !exporter->isVisible();
  });
  Control<QPushButton>(&dialog, 1548)->click();
  EXPECT_TRUE(exported);
  EXPECT_EQ(prompter_.shown, std::vector<std::string>{"Public key exported..."});
  // ssh-keygen -i reads the exported file and prints it as an OpenSSH line, which is compared with
  // the public key taken from the private key file.
  const kest::test::ProgramRun imported =
      kest::test::RunProgram({"ssh-keygen", "-i", "-f", out.string()});
  ASSERT_EQ(imported.status, 0) << imported.err;
  EXPECT_EQ(KeyAndType(imported.out),
            KeyAndType(KeygenPublicLine(key.string() + ".dsa", "pass-phrase")));
}

TEST_F(CDlgSSHhostkeyWidgetTest, ARefusedPortKeepsTheDialogAndTheRecord) {
  CSDomain domain;
  domain.sshPort = 22;
  CDlgSSHhostkeyWidget dialog(*store_, prompter_, domain);
  dialog.show();
  Control<QLineEdit>(&dialog, 1467)->setText(",21");
  // A valid change is made next to the bad port. The refused OK must not store it, nor give the
  // empty pass phrase its generated digits, so nothing is written in part.
  Control<QCheckBox>(&dialog, 1437)->click();
  Control<QPushButton>(&dialog, 1)->click();
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_EQ(prompter_.shown.size(), 1u);
  EXPECT_EQ(domain.sshCompression, 0);
  EXPECT_EQ(domain.certificatePassword, "");
}

TEST_F(CDlgSSHhostkeyWidgetTest, FipsOnWithoutEcShowsTheHint) {
  CSDomain domain;
  domain.fipsMode = 0;
  CDlgSSHhostkeyWidget dialog(*store_, prompter_, domain);
  dialog.show();
  Control<QCheckBox>(&dialog, 1498)->click();
  EXPECT_EQ(prompter_.shown,
            std::vector<std::string>{"To enable EC algorithms, check the 'EC' host key type..."});
  // The clicks turn FIPS off, check EC and turn FIPS on again. Neither switching off nor switching
  // on with EC checked may add a second message.
  Control<QCheckBox>(&dialog, 1498)->click();
  Control<QCheckBox>(&dialog, 1643)->click();
  Control<QCheckBox>(&dialog, 1498)->click();
  EXPECT_EQ(prompter_.shown.size(), 1u) << "off, or on with EC checked, shows nothing";
}

TEST_F(CDlgSSHhostkeyWidgetTest, TheHostKeyListAddsThroughItsPicker) {
  CSDomain domain;
  domain.id = kDomain;
  CDlgSSHhostkeyWidget dialog(*store_, prompter_, domain);
  dialog.show();
  bool picked = false;
  OnModal([&](QWidget* list) {
    EXPECT_EQ(list->objectName(), "CDlgSSHHostKeys");
    // The inner step is queued from within the outer one, just before the click that opens the
    // picker, so it finds the picker as the active dialog.
    OnModal([&](QWidget* picker) {
      EXPECT_EQ(picker->objectName(), "CDlgSSHHostKeySelect");
      auto* rows = Control<QListWidget>(picker, 1585);
      ASSERT_EQ(rows->count(), 7);
      // The rows are selected as 1, then 0, but are added in table order, so "dsa" is the second
      // entry and the code becomes "AB".
      SelectEntries(rows, {1, 0});
      Control<QPushButton>(picker, 1)->click();
      picked = true;
    });
    Control<QPushButton>(list, 1581)->click();
    EXPECT_EQ(Control<QListWidget>(list, 1580)->count(), 2);
    EXPECT_EQ(Control<QListWidget>(list, 1580)->item(1)->text(), "dsa");
    Control<QPushButton>(list, 1)->click();
  });
  Control<QPushButton>(&dialog, 1382)->click();
  EXPECT_TRUE(picked);
  // OK checks the port text as well, and this record sets no port, so a valid one is entered
  // first.
  Control<QLineEdit>(&dialog, 1467)->setText("22");
  Control<QPushButton>(&dialog, 1)->click();
  EXPECT_EQ(domain.hostKeyList, "AB");
}

TEST_F(CDlgSSHhostkeyWidgetTest, TheCipherListDeletesAndClears) {
  std::string code = "ABC";
  CDlgSSHAlgorithmsWidget dialog(SshAlgorithmKindOf(SshAlgorithmList::kCipher), prompter_, code);
  dialog.show();
  auto* list = Control<QListWidget>(&dialog, 1505);
  ASSERT_EQ(list->count(), 3);
  // Removing entries 0 and 2 of "ABC" leaves B, which is row 1 of the cipher table and is shown as
  // "DES".
  SelectEntries(list, {0, 2});
  Control<QPushButton>(&dialog, 1403)->click();
  ASSERT_EQ(list->count(), 1);
  EXPECT_EQ(list->item(0)->text(), "DES");
  // With No as the answer, the clear button must keep the remaining entry, and OK then writes "B"
  // back.
  prompter_.yesNo = {false};
  Control<QPushButton>(&dialog, 1504)->click();
  EXPECT_EQ(list->count(), 1);
  Control<QPushButton>(&dialog, 1)->click();
  EXPECT_EQ(code, "B");
}

TEST_F(CDlgSSHhostkeyWidgetTest, KeySizeButtonsRunTheSizeDialog) {
  CSDomain domain;
  domain.rsaKeySize = 2048;
  CDlgSSHhostkeyWidget dialog(*store_, prompter_, domain);
  dialog.show();
  OnModal([](QWidget* sizes) {
    EXPECT_EQ(sizes->objectName(), "CDlgCertSSHProps");
    auto* box = Control<QComboBox>(sizes, 1645);
    EXPECT_EQ(box->currentText(), "2048");
    box->setEditText("4096");
    Control<QPushButton>(sizes, 1)->click();
  });
  // The answer to the size warning has to be in place before the click, since the click returns
  // only after the size dialog and the question are done.
  prompter_.yesNo = {true};
  Control<QPushButton>(&dialog, 1648)->click();
  EXPECT_EQ(prompter_.shown.size(), 1u);
  Control<QLineEdit>(&dialog, 1467)->setText("22");
  Control<QPushButton>(&dialog, 1)->click();
  EXPECT_EQ(domain.rsaKeySize, 4096);
}

TEST_F(CDlgSSHhostkeyWidgetTest, EditSshSettingsChangesNothingOnCancel) {
  CSDomain domain;
  domain.sshPort = 22;
  // The copy is the yardstick for the cancel. An accepted dialog would have changed the port to
  // 2022 and replaced the empty pass phrase.
  const CSDomain before = domain;
  OnModal([](QWidget* settings) {
    EXPECT_EQ(settings->objectName(), "CDlgSSHhostkey");
    Control<QLineEdit>(settings, 1467)->setText("2022");
    Control<QPushButton>(settings, 2)->click();
  });
  EXPECT_FALSE(EditSshSettings(nullptr, *store_, prompter_, domain));
  EXPECT_EQ(domain.sshPort, before.sshPort);
  EXPECT_EQ(domain.certificatePassword, before.certificatePassword);
}

TEST_F(CDlgSSHhostkeyWidgetTest, TheUserDialogsGenerateButtonOpensTheGenerator) {
  CSUser user;
  user.domainId = kDomain;
  const auto dialog = ShowUserDialog(user, true, CUserProps::kSecurity);
  auto* generate = Control<QPushButton>(dialog.get(), 1514);
  EXPECT_TRUE(generate->isEnabled());
  // The flag shows that the generator really opened; without it, a button that does nothing would
  // go unnoticed. Button 2 closes the generator so that the click can return.
  bool opened = false;
  OnModal([&](QWidget* generator) {
    EXPECT_EQ(generator->objectName(), "CDlgGenCerts");
    opened = true;
    Control<QPushButton>(generator, 2)->click();
  });
  generate->click();
  EXPECT_TRUE(opened);
}

}  // namespace
