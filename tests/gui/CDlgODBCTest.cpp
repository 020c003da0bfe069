// The database settings against a SQLite data source through the SQLite ODBC driver.
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "WidgetTestSupport.h"
#include "gui/widgets/CDlgODBCWidget.h"
#include "gui/widgets/CSecureEdit.h"
#include "store/MachineRegistry.h"
#include "tests/kestdb/OdbcTestSource.h"

namespace {

using kest::test::DbKind;
using kest::test::OdbcTestSource;

class CDlgODBCTest : public WidgetTest {
protected:
  // source_ is built before SetUp runs, so an error from it is known here. A failed ASSERT leaves
  // SetUp before the widget part starts, and gtest then skips the test body.
  void SetUp() override {
    ASSERT_EQ(source_.error(), "");
    WidgetTest::SetUp();
  }

  OdbcTestSource source_{DbKind::SQLite};
};

TEST_F(CDlgODBCTest, TestConnectionUsesTheValuesAsTyped) {
  struct Case {
    const char* dataSource;
    const char* message;
  };
  // The same user and password go with both source names, so the name alone decides which message
  // appears.
  for (const Case& c : {Case{OdbcTestSource::kDataSource, "Connection successful"},
                        Case{"nosuchsource", "Connection failed"}}) {
    SCOPED_TRACE(c.dataSource);
    prompter_.shown.clear();
    CDlgODBCWidget dialog(*store_, prompter_);
    Control<QLineEdit>(&dialog, 1093)->setText(QString::fromUtf8(c.dataSource));
    Control<QLineEdit>(&dialog, 1800)->setText(QString::fromStdString(source_.user()));
    QTest::keyClicks(Control<CSecureEdit>(&dialog, 1526),
                     QString::fromStdString(source_.password()));
    QPushButton* test = Control<QPushButton>(&dialog, 1092);
    test->click();
    // click() has returned while the result is still outstanding, so the button must be disabled
    // at this point.
    EXPECT_FALSE(test->isEnabled()) << "the test runs off the GUI thread";
    // This wait runs the event loop, which lets the result arrive. It ends at the first message or
    // after 30 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(!prompter_.shown.empty(), 30000);
    EXPECT_EQ(prompter_.shown, std::vector<std::string>{c.message});
    EXPECT_TRUE(test->isEnabled());
    EXPECT_EQ(ReadMachineString(machine::kGlobal, "ODBC1"), "") << "a test stores nothing";
  }
}

TEST_F(CDlgODBCTest, OkStoresTheSourceWithTheEncryptedPassword) {
  // The é is the two bytes C3 A9. The name passes through a QString and must come back as the same
  // five bytes.
  const std::string user = "b\xC3\xA9la";  // UTF-8 as typed
  {
    CDlgODBCWidget dialog(*store_, prompter_);
    Control<QCheckBox>(&dialog, 1494)->setChecked(true);
    Control<QCheckBox>(&dialog, 1497)->setChecked(true);
    Control<QLineEdit>(&dialog, 1093)->setText(QString::fromUtf8(OdbcTestSource::kDataSource));
    Control<QLineEdit>(&dialog, 1800)->setText(QString::fromStdString(user));
    QTest::keyClicks(Control<CSecureEdit>(&dialog, 1526), "s3cret");
    Control<QPushButton>(&dialog, 1)->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
  }
  EXPECT_EQ(ReadMachineString(machine::kGlobal, "ODBC1"), OdbcTestSource::kDataSource);
  EXPECT_EQ(ReadMachineString(machine::kGlobal, "ODBC2"), user);
  const std::string stored = ReadMachineString(machine::kGlobal, "ODBC3");
  EXPECT_FALSE(stored.empty());
  EXPECT_EQ(stored.find_first_not_of("0123456789ABCDEF"), std::string::npos) << stored;
  // DecryptValue rewrites its argument in place, so it works on a copy of the stored text.
  std::string plain = stored;
  store_->DecryptValue(plain);
  EXPECT_EQ(plain, "s3cret");
  // The two check boxes are read through a separately opened store, not through the store_ the
  // dialog wrote with.
  const auto reader = OpenStore();
  EXPECT_EQ(reader->ReadInt("Global", "odbc", 0), 1);
  EXPECT_EQ(reader->ReadInt("Global", "ODBC4", 0), 1);
  EXPECT_EQ(FileText(home_.path() / "registry").find("s3cret"), std::string::npos);

  // A second dialog has to fill its controls from what the first one stored, including the
  // decrypted password.
  CDlgODBCWidget again(*store_, prompter_);
  EXPECT_EQ(Control<QLineEdit>(&again, 1800)->text().toStdString(), user);
  EXPECT_EQ(Control<CSecureEdit>(&again, 1526)->GetRealText(), "s3cret");
  EXPECT_TRUE(Control<QCheckBox>(&again, 1494)->isChecked());
  QTest::keyClick(&again, Qt::Key_Escape);
  EXPECT_EQ(again.result(), QDialog::Rejected);
}

}  // namespace
