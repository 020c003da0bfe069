/*
 * Sets up input boxes and carries values between plain members and Qt controls. In the two-way
 * Exchange overloads, `save` true reads the control into the member and false fills the control
 * from it, so one call serves both loading and saving a dialog.
 */
#include "gui/widgets/Controls.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <climits>

#include "gui/widgets/CSecureEdit.h"
#include "gui/widgets/QtText.h"

// The validator matches the whole text but sets no range. Empty text passes, and with `negative`
// so does a lone "-", so callers must expect both when they convert. The edit owns the validator.
void MakeNumberBox(QLineEdit* edit, bool negative) {
  const QRegularExpression digits(negative ? QStringLiteral("-?[0-9]*") : QStringLiteral("[0-9]*"));
  edit->setValidator(new QRegularExpressionValidator(digits, edit));
}

// The range runs from second 0 to second 2147483647, which is 03:14:07 UTC on 19 January 2038.
void MakeDatePicker(QDateTimeEdit* picker) {
  picker->setCalendarPopup(true);
  picker->setMinimumDateTime(QDateTime::fromSecsSinceEpoch(0));
  picker->setMaximumDateTime(QDateTime::fromSecsSinceEpoch(INT32_MAX));
}

void Exchange(QLineEdit* edit, std::string& text, bool save) {
  if (save) {
    text = FromQ(edit->text());
  } else {
    edit->setText(ToQ(text));
  }
}

void Exchange(CSecureEdit* edit, std::string& text, bool save) {
  if (save) {
    text = edit->GetRealText();
  } else {
    edit->SetRealText(text, 0);
  }
}

// Any non-zero value checks the box, but saving writes 1 or 0: a 5 loaded and saved comes back as
// 1.
void Exchange(QCheckBox* box, int& value, bool save) {
  if (save) {
    value = box->isChecked() ? 1 : 0;
  } else {
    box->setChecked(value != 0);
  }
}

void Exchange(QDateTimeEdit* picker, int64_t& seconds, bool save) {
  if (save) {
    seconds = picker->dateTime().toSecsSinceEpoch();
  } else {
    picker->setDateTime(QDateTime::fromSecsSinceEpoch(seconds));
  }
}

// Labels are output, so this overload has no `save`.
void Exchange(QLabel* label, const std::string& text) {
  label->setText(ToQ(text));
}
