// The about box and the start-up splash.
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "WidgetTestSupport.h"
#include "app/service/CserverApp.h"
#include "common/SystemInfo.h"
#include "gui/model/ProductWebAddress.h"
#include "gui/widgets/CAboutDlgWidget.h"
#include "gui/widgets/CCHyperLink.h"
#include "gui/widgets/CDlgSplashWidget.h"
#include "tests/support/WholeMatch.h"

namespace {

using CAboutDlgTest = WidgetTest;

TEST_F(CAboutDlgTest, ShowsTheVersionAndCopiesItWithTheMachine) {
  CAboutDlgWidget dialog;
  const std::string product = "Kest FTP Server " + CserverApp::GetVersionText();
  EXPECT_EQ(Control<QLabel>(&dialog, 1040)->text().toStdString(), product);
  EXPECT_EQ(Control<QLineEdit>(&dialog, 1329)->text().toStdString(), product);
  EXPECT_TRUE(Control<QLineEdit>(&dialog, 1331)->text().isEmpty());
  // The notice is looked for by its text among the dialog's labels, so the test does not depend on
  // a control number for it.
  bool noticeShown = false;
  for (const QLabel* label : dialog.findChildren<QLabel*>())
    noticeShown = noticeShown || label->text().toStdString() == CserverApp::GetCopyrightLine();
  EXPECT_TRUE(noticeShown);
  CCHyperLink* link = Control<CCHyperLink>(&dialog, 1332);
  EXPECT_EQ(link->Url().toStdString(), ProductWebAddress());
  EXPECT_EQ(link->TextColor(), QColor(0, 0, 0x7F));

  Control<QPushButton>(&dialog, 3002)->click();
  const std::string copied = QApplication::clipboard()->text().toStdString();
  EXPECT_EQ(copied, dialog.Model().CopyText());
  // Nothing may stand between the dash and the comma, and the brackets must hold a number pair
  // such as 6.1 before the last part.
  EXPECT_TRUE(
      kest::test::WholeMatch(copied, "Kest FTP Server .+ - , \\(778 - [0-9]+\\.[0-9]+ - .+\\)"))
      << copied;
  // The pattern takes any last part, so the machine name is compared here as plain text, where its
  // dots and dashes need no escaping.
  EXPECT_TRUE(copied.ends_with(" - " + GetMachineName() + ")")) << copied;
}

// A count of 3 shows 3, 2, 1 on three ticks and closes on the fourth; a count of 1 shows an empty
// text once and closes on the second; a count of 0 closes on the first.
TEST_F(CAboutDlgTest, TheSplashCountsDownAndClosesOnTheTickAfter) {
  struct Case {
    int seconds;
    std::vector<std::string> shown;  // the countdown after each tick before the last
  };
  for (const Case& c : {Case{3, {"3", "2", "1"}}, Case{1, {""}}, Case{0, {}}}) {
    SCOPED_TRACE(c.seconds);
    CDlgSplashWidget splash(c.seconds);
    // Stops the splash's own timer so that the ticks come from the OnTimer calls below and the
    // count cannot run ahead of the checks.
    splash.StopTimer();
    EXPECT_EQ(Control<QLabel>(&splash, 1040)->text().toStdString(), CserverApp::GetVersionText());
    EXPECT_EQ(Control<QLabel>(&splash, 1037)->text().toStdString(), CserverApp::GetCopyrightLine());
    EXPECT_EQ(Control<CCHyperLink>(&splash, 1042)->Url().toStdString(), ProductWebAddress());
    QLabel* countdown = Control<QLabel>(&splash, 1043);
    for (const std::string& expected : c.shown) {
      splash.OnTimer();
      EXPECT_EQ(countdown->text().toStdString(), expected);
      // A QDialog's result stays 0 until it is closed with another, so this shows the splash has
      // not been accepted early.
      EXPECT_EQ(splash.result(), 0);
    }
    splash.OnTimer();
    EXPECT_EQ(splash.result(), QDialog::Accepted);
  }
}

}  // namespace
