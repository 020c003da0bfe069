/*
 * Works the key creation dialog through its controls, from choosing a folder to the finished
 * files. The key is made in the background, so the test has to keep the event loop running itself
 * until the closing message arrives.
 */
#include <QComboBox>
#include <QElapsedTimer>
#include <QTest>

#include "WidgetTestSupport.h"
#include "gui/widgets/CDlgGenCertsWidget.h"
#include "gui/widgets/CSecureEdit.h"
#include "platform/AtomicFile.h"

namespace {

using CDlgGenCertsWidgetTest = WidgetTest;

TEST_F(CDlgGenCertsWidgetTest, CreateMakesTheKeyOffTheGuiThreadAndCloses) {
  CDlgGenCertsWidget dialog(prompter_);
  dialog.show();
  EXPECT_EQ(Control<QComboBox>(&dialog, 1308)->currentText(), "2048");
  EXPECT_EQ(Control<QComboBox>(&dialog, 1312)->currentText(), "RSA");
  EXPECT_EQ(Control<QLineEdit>(&dialog, 1304)->text(), "priv");
  prompter_.folders = {home_.path().string()};
  Control<QPushButton>(&dialog, 1302)->click();
  EXPECT_EQ(Control<QLineEdit>(&dialog, 1301)->text().toStdString(), home_.path().string());
  Control<QComboBox>(&dialog, 1308)->setEditText("1024");
  QTest::keyClicks(Control<CSecureEdit>(&dialog, 1309), "long enough");
  Control<QCheckBox>(&dialog, 1449)->click();
  QPushButton* create = Control<QPushButton>(&dialog, 1);
  create->click();
  // The click returns while the key is still being made, and the button stays disabled meanwhile.
  EXPECT_FALSE(create->isEnabled()) << "one key at a time";
  QElapsedTimer waited;
  waited.start();
  // The result reaches the dialog through the event loop, so merely sleeping here would never see
  // it. The limit of 60 seconds turns a lost result into a failed check instead of an endless
  // wait.
  while (prompter_.shown.empty() && waited.elapsed() < 60000)
    QApplication::processEvents(QEventLoop::AllEvents, 50);
  EXPECT_EQ(prompter_.shown, std::vector<std::string>{"Keys created successfully"});
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_TRUE(std::filesystem::exists(home_.path() / "priv"));
  std::string pub;
  ASSERT_EQ(platform::ReadWholeFile(home_.path() / "pub", pub), 0);
  EXPECT_EQ(pub.rfind("---- BEGIN SSH2 PUBLIC KEY ----\n", 0), 0u);
}

// The relative path is refused before any key is started, so the button must be usable for another
// try.
TEST_F(CDlgGenCertsWidgetTest, ARefusedFolderKeepsTheDialogOpen) {
  CDlgGenCertsWidget dialog(prompter_);
  dialog.show();
  Control<QLineEdit>(&dialog, 1301)->setText("relative/keys");
  Control<QPushButton>(&dialog, 1)->click();
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_TRUE(Control<QPushButton>(&dialog, 1)->isEnabled());
  EXPECT_EQ(prompter_.shown.size(), 1u);
}

}  // namespace
