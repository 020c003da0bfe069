/*
 * Drives the masked edit field and the link label with key, mouse, clipboard and drag events, and
 * checks both what they show and what they hold. The fixture supplies the application object the
 * controls need. Events built by hand go through sendEvent, which delivers them before it returns,
 * so the checks can follow directly.
 */
#include <QClipboard>
#include <QDropEvent>
#include <QMimeData>
#include <QTest>

#include "WidgetTestSupport.h"
#include "gui/widgets/CCHyperLink.h"
#include "gui/widgets/CSecureEdit.h"
#include "platform/GuiLeakSuppressions.h"

namespace {

using SharedControlsTest = WidgetTest;

QString Masks(int count) {
  return QString(count, QChar(CSecureEdit::kMask));
}

TEST_F(SharedControlsTest, SecureEditShowsMasksAndKeepsTheTypedText) {
  CSecureEdit edit;
  edit.show();
  QTest::keyClicks(&edit, "abcd");
  EXPECT_EQ(edit.displayText(), Masks(4));
  EXPECT_EQ(edit.GetRealText(), "abcd");
  // Selects "bc", the two characters after the first, so the typed x replaces both and "abcd"
  // becomes "axd".
  edit.setSelection(1, 2);
  QTest::keyClicks(&edit, "x");
  EXPECT_EQ(edit.GetRealText(), "axd");
  edit.end(false);
  QTest::keyClick(&edit, Qt::Key_Backspace);
  EXPECT_EQ(edit.GetRealText(), "ax");
  EXPECT_EQ(edit.cursorPosition(), 2);
  edit.SetRealText("stored", 0);
  EXPECT_EQ(edit.displayText(), Masks(6));
  EXPECT_EQ(edit.cursorPosition(), 0);
}

TEST_F(SharedControlsTest, SecureEditNeverCopiesButTakesPastesAndDrops) {
  CSecureEdit edit;
  edit.show();
  edit.SetRealText("secret", 0);
  QApplication::clipboard()->setText("before");
  edit.selectAll();
  edit.copy();
  EXPECT_EQ(QApplication::clipboard()->text(), "before");
  EXPECT_EQ(edit.GetRealText(), "secret");
  edit.cut();  // deletes without copying
  EXPECT_EQ(QApplication::clipboard()->text(), "before");
  // The cut emptied the field and left the clipboard alone, so the paste gives exactly the earlier
  // clipboard text.
  edit.paste();
  EXPECT_EQ(edit.GetRealText(), "before");
  QMimeData dropped;
  dropped.setText(QStringLiteral("\u00e9t\u00e9"));
  edit.end(false);
  // Two pixels inside the right edge, so that the text is dropped behind the existing one.
  const QPoint at(edit.width() - 2, edit.height() / 2);
  QDragEnterEvent enter(at, Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&edit, &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDragMoveEvent move(at, Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&edit, &move);
  QDropEvent drop(QPointF(at), Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&edit, &drop);
  EXPECT_EQ(edit.GetRealText(), "before\xC3\xA9t\xC3\xA9");
  // One mask per character, not per byte: 6 for "before" and 3 dropped ones make 9, though the
  // UTF-8 text has 11 bytes.
  EXPECT_EQ(edit.displayText(), Masks(9));
}

TEST_F(SharedControlsTest, LinkTurnsGreenUnderTheMouseAndOpensOnlyWebAddresses) {
  CCHyperLink link;
  std::vector<QUrl> opened;
  link.SetOpener([&](const QUrl& url) {
    opened.push_back(url);
    return true;
  });
  // The low byte is red, so 0x7F0000 is a dark blue, as the palette check below expects.
  link.SetTextColor(CColorStatic::FromColorRef(0x7F0000));
  link.SetHoverTextColor(CColorStatic::FromColorRef(0x007F00));
  link.SetUrl(QStringLiteral("https://example.com/kest"));
  link.show();
  EXPECT_EQ(link.palette().color(QPalette::WindowText), QColor(0, 0, 0x7F));
  QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
  QApplication::sendEvent(&link, &enter);
  EXPECT_EQ(link.palette().color(QPalette::WindowText), QColor(0, 0x7F, 0));
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(&link, &leave);
  EXPECT_EQ(link.palette().color(QPalette::WindowText), QColor(0, 0, 0x7F));
  QTest::mouseClick(&link, Qt::LeftButton);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].toString(), "https://example.com/kest");
  for (const char* address : {"file:///etc/passwd", "javascript:alert(1)", "ftp://example.com/"}) {
    link.SetUrl(QString::fromLatin1(address));
    QTest::mouseClick(&link, Qt::LeftButton);
  }
  // Still the one https address: the three clicks in the loop must not reach the opener.
  EXPECT_EQ(opened.size(), 1u);
}

}  // namespace
