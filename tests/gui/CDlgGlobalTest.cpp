// The global settings window and its "Miscellaneous" dialog on a real store and registry file,
// and the pictures of this group of dialogs.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "DialogShot.h"
#include "WidgetTestSupport.h"
#include "gui/widgets/CDlgGlobalMiscWidget.h"
#include "gui/widgets/CDlgGlobalWidget.h"
#include "platform/SiteFolders.h"
#include "store/MachineRegistry.h"
#include "tests/support/ChildProcess.h"

namespace {

// A fixed time makes the proposed log name and the stored backup time predictable.
constexpr std::time_t kNow = 1700000000;

class CDlgGlobalTest : public WidgetTest {
protected:
  // Passed to the dialogs in place of the real clock.
  [[nodiscard]] static DialogClock Clock() {
    return [] { return kNow; };
  }
};

TEST_F(CDlgGlobalTest, AnEmptyLogFileIsProposedInTheDataFolderAndStoredOnClose) {
  struct Case {
    const char* stored;
    std::string shown;
  };
  // With nothing stored, the dialog proposes a name built from the data folder and the clock's
  // seconds; a stored name is shown unchanged. Closing with button 1 writes whichever name is
  // shown, so a proposal becomes a setting even if the user never edits it.
  const Case cases[] = {
      {"", (platform::GetSiteFolders().data / "kestserver1700000000.log").string()},
      {"/var/log/kest/system.log", "/var/log/kest/system.log"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    ASSERT_TRUE(store_->WriteString("Global", "Logfn", c.stored));
    ASSERT_TRUE(store_->SaveConfig());
    CDlgGlobalWidget dialog(*store_, prompter_, nullptr, Clock());
    EXPECT_EQ(Control<QLineEdit>(&dialog, 1234)->text().toStdString(), c.shown);
    Control<QCheckBox>(&dialog, 1233)->setChecked(true);
    Control<QPushButton>(&dialog, 1)->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    const auto reader = OpenStore();
    EXPECT_EQ(reader->ReadString("Global", "Logfn"), c.shown);
    EXPECT_EQ(reader->ReadInt("Global", "Logf", 0), 1);
    EXPECT_TRUE(store_->SystemLogOn()) << "the store reads its log settings again";
  }
}

TEST_F(CDlgGlobalTest, AnotherConfigFileAsksForARestartAndIsStoredOnlyOnClose) {
  const std::string other = (home_.path() / "other.dat").string();
  // Read once before the loop, as the value that must survive a cancelled dialog.
  const std::string inUse = ReadMachineString64("", machine::kConfigPath);
  // The cancelled round has to come first: the accepted one changes the registry value, after
  // which `inUse` would no longer be the right expectation.
  for (const bool close : {false, true}) {
    SCOPED_TRACE(close);
    prompter_.shown.clear();
    prompter_.files = {other};
    CDlgGlobalWidget dialog(*store_, prompter_, nullptr, Clock());
    Control<QPushButton>(&dialog, 1239)->click();
    // The restart notice appears as soon as a file is picked, before it is stored. The label goes
    // on naming the file in use, while the edit field shows the new choice.
    EXPECT_EQ(prompter_.shown, std::vector<std::string>{"Restart Kest FTP Server..."});
    EXPECT_EQ(Control<QLineEdit>(&dialog, 1237)->text().toStdString(), other);
    EXPECT_EQ(Control<QLabel>(&dialog, 1520)->text().toStdString(),
              "Current - " + ConfigPath().string());
    if (close) {
      Control<QPushButton>(&dialog, 1)->click();
    } else {
      // Escape rejects a QDialog, which leaves the registry value alone.
      QTest::keyClick(&dialog, Qt::Key_Escape);
    }
    EXPECT_EQ(ReadMachineString64("", machine::kConfigPath), close ? other : inUse);
  }
}

TEST_F(CDlgGlobalTest, DialogsOfOtherWindowsAreOpenedOnlyOnceGiven) {
  CDlgGlobalWidget dialog(*store_, prompter_, nullptr, Clock());
  // These buttons work without any opener from outside, while the two below stay disabled until
  // another window supplies what they open.
  for (const int own : {1378, 1439, 1377, 1632, 1469, 1633, 1200})
    EXPECT_TRUE(Control<QPushButton>(&dialog, own)->isEnabled()) << own;
  for (const int given : {1394, 1366})
    EXPECT_FALSE(Control<QPushButton>(&dialog, given)->isEnabled()) << given;
  // isHidden() is asked because the dialog itself is never shown, so isVisible() would be false
  // for every control.
  EXPECT_TRUE(Control<QPushButton>(&dialog, 1383)->isHidden());

  int reports = 0;
  // An opener given for a dialog that already has a working button takes its place. The click runs
  // this lambda, so no modal window opens to block the test.
  dialog.SetOpener(CDlgGlobal::Dialog::kReporting, [&] {
    ++reports;
    return true;
  });
  Control<QPushButton>(&dialog, 1633)->click();
  EXPECT_EQ(reports, 1);

  int logOptions = 0;
  dialog.SetOpener(CDlgGlobal::Dialog::kLogOptions, [&] {
    ++logOptions;
    return true;
  });
  Control<QPushButton>(&dialog, 1200)->click();
  EXPECT_EQ(logOptions, 1);

  std::string applied;
  // On the click, the first getter supplies the current folder, the editor changes that string in
  // place and returns true, and the last callback receives the new value, which is also written to
  // the registry. A click on a disabled button does nothing, so `applied` also proves that the
  // editor enabled 1366.
  dialog.SetCertPathEditor(
      [](std::string& folder) {
        EXPECT_EQ(folder, "/etc/kest/certs");
        folder = "/srv/certs";
        return true;
      },
      {[] { return std::string("/etc/kest/certs"); },
       [&](const std::string& folder) { applied = folder; }});
  Control<QPushButton>(&dialog, 1366)->click();
  EXPECT_EQ(applied, "/srv/certs");
  EXPECT_EQ(ReadMachineString64("", machine::kCertFolder), "/srv/certs");
}

TEST_F(CDlgGlobalTest, OnlyADatabaseChangeAsksForARestart) {
  CDlgGlobal global(*store_, prompter_, Clock());
  // The order matters: the check after the loop reads the message left by the last round, in which
  // the opener returned true.
  for (const bool ok : {false, true}) {
    prompter_.shown.clear();
    global.SetOpener(CDlgGlobal::Dialog::kDatabase, [ok] { return ok; });
    global.Open(CDlgGlobal::Dialog::kDatabase);
    EXPECT_EQ(prompter_.shown.size(), ok ? 1u : 0u);
  }
  EXPECT_EQ(prompter_.shown,
            std::vector<std::string>{"Changes to ODBC require restart of Kest FTP Server"});
  prompter_.shown.clear();
  // An accepted change in another dialog asks for nothing, so the notice depends on which dialog
  // was opened and not just on its result.
  global.SetOpener(CDlgGlobal::Dialog::kMisc, [] { return true; });
  global.Open(CDlgGlobal::Dialog::kMisc);
  EXPECT_TRUE(prompter_.shown.empty());
}

// "bkcfgdt": 1 switches backups off; checking the box while they are off restarts them now.
TEST_F(CDlgGlobalTest, TheBackupBoxKeepsTheLastBackupTime) {
  struct Case {
    const char* what;
    int backupBefore;
    int32_t lastBefore;
    bool check;
    int32_t lastAfter;
  };
  // The time becomes now only when the box goes from off to on, whether the old value was 0 or 1.
  // A running schedule keeps its 5000 when the box stays checked, and unchecking replaces 5000
  // with 1. The clock value 1700000000 fits the 32-bit field.
  const Case cases[] = {
      {"never on, checked", 0, 0, true, static_cast<int32_t>(kNow)},
      {"on, unchecked", 1, 5000, false, 1},
      {"switched off, checked again", 0, 1, true, static_cast<int32_t>(kNow)},
      {"on, left on", 1, 5000, true, 5000},
      {"off, left off", 0, 1, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(store_->WriteInt("Global", "bkcfg", c.backupBefore));
    ASSERT_TRUE(store_->WriteInt("Global", "bkcfgdt", c.lastBefore));
    ASSERT_TRUE(store_->SaveConfig());
    CDlgGlobalMiscWidget dialog(*store_, prompter_, nullptr, Clock());
    Control<QCheckBox>(&dialog, 1634)->setChecked(c.check);
    Control<QPushButton>(&dialog, 1)->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    const auto reader = OpenStore();
    // The default of -1 is none of the expected values, so a missing key can't pass as a stored
    // one.
    EXPECT_EQ(reader->ReadInt("Global", "bkcfg", -1), c.check ? 1 : 0);
    EXPECT_EQ(reader->ReadInt("Global", "bkcfgdt", -1), c.lastAfter);
  }
}

TEST_F(CDlgGlobalTest, MiscStoresItsValuesAndTheLockReachesTheCommandLine) {
  CDlgGlobalMiscWidget dialog(*store_, prompter_, nullptr, Clock());
  // Typed key by key because the field filters input as it is entered, which setText() would
  // bypass: "1x4" leaves "14", and "-30" below leaves "30".
  QTest::keyClicks(Control<QLineEdit>(&dialog, 1660), "1x4");
  QTest::keyClicks(Control<QLineEdit>(&dialog, 3110), "-30");
  Control<QLineEdit>(&dialog, 3004)->setText("touch /tmp/started");
  Control<QCheckBox>(&dialog, 3109)->setChecked(true);
  // Control ids are unique only within one dialog: 1633 is this lock box here but the reporting
  // button in the global window.
  Control<QCheckBox>(&dialog, 1633)->setChecked(true);
  Control<QPushButton>(&dialog, 1)->click();
  const auto reader = OpenStore();
  EXPECT_EQ(reader->ReadString("Global", "bkcfgcnt"), "14") << "digits only";
  EXPECT_EQ(reader->ReadString("Global", "dbfm"), "30");
  EXPECT_EQ(reader->ReadString("Global", "cmd"), "touch /tmp/started");
  EXPECT_EQ(reader->ReadInt("Global", "dbf", 0), 1);
  EXPECT_EQ(reader->ReadInt("Global", "dclu", 0), 1);

  // The server program runs as a separate process, so it can know of the lock only from what the
  // dialog saved. It must refuse to add the user, say why on its error output and return a status
  // other than 0.
  const kest::test::ProgramRun run = kest::test::RunProgram(
      {(kest::test::BinFolder() / "kestftpserver").string(), "-adduser", "main", "bob", "-"},
      std::chrono::seconds(60), "secret\n");
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.err.find("switched off"), std::string::npos) << run.err;
  // An id of -1 means that no such user was found, so the refusal came before anything was stored.
  EXPECT_EQ(OpenStore()->FindUserInDomain(kDomain, "bob"), -1);
}

TEST_F(CDlgGlobalTest, MiscRefusesNumbersThatAreNotDigits) {
  for (const auto& [days, minutes] : {std::pair<std::string, std::string>{"3a", ""}, {"", "-5"}}) {
    SCOPED_TRACE(days + "/" + minutes);
    prompter_.shown.clear();
    const std::string before = FileText(ConfigPath());
    // The model is used directly because the widget's digit filter would keep "3a" and "-5" from
    // reaching the check in OnOK().
    CDlgGlobalMisc misc(*store_, prompter_, Clock());
    misc.OnInitDialog();
    // Set after OnInitDialog() so that nothing it fills in can replace the bad values.
    misc.backupDays = days;
    misc.flushMinutes = minutes;
    EXPECT_FALSE(misc.OnOK());
    EXPECT_EQ(prompter_.shown.size(), 1u);
    // One bad field holds back the whole dialog, so the file must stay the same byte for byte.
    EXPECT_EQ(FileText(ConfigPath()), before);
  }
}

using CDlgGlobalShotTest = GuiStoreTest;

TEST_F(CDlgGlobalShotTest, RendersTheGlobalDialogsIntoPngs) {
  for (const std::string dialog :
       {"CDlgGlobal", "CDlgGlobalMisc", "CDlgODBC", "CDlgService", "CDlgServerRestart",
        "CDlgServerDump", "CAboutDlg", "CDlgSplash"}) {
    SCOPED_TRACE(dialog);
    // The 0 stands where the domain dialogs pass kDomain, as these dialogs belong to no domain.
    ASSERT_NO_FATAL_FAILURE(ExpectDialogPng(dialog, 0));
  }
}

}  // namespace
