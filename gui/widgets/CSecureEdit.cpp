/*
 * Sets up a line edit in password mode whose style supplies a fixed mask character; text passes in
 * and out as std::string.
 */
#include "gui/widgets/CSecureEdit.h"

#include <QProxyStyle>

#include "gui/widgets/QtText.h"

namespace {

// The platform's style with the mask character as the password character.
class MaskStyle : public QProxyStyle {
public:
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returned) const override {
    if (hint == SH_LineEdit_PasswordCharacter) return CSecureEdit::kMask;
    return QProxyStyle::styleHint(hint, option, widget, returned);
  }
};

}  // namespace

CSecureEdit::CSecureEdit(QWidget* parent) : QLineEdit(parent) {
  auto* style = new MaskStyle;
  // setStyle does not take ownership, so the edit becomes the style's parent and deletes it.
  style->setParent(this);
  setStyle(style);
  setEchoMode(QLineEdit::Password);
  setAcceptDrops(true);
}

void CSecureEdit::SetRealText(const std::string& text, int caret) {
  setText(ToQ(text));
  // setText moves the caret to the end, so the position is set afterwards.
  setCursorPosition(caret);
}

std::string CSecureEdit::GetRealText() const {
  return FromQ(text());
}
