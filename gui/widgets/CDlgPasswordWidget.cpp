/*
 * Asks for a password in a masked edit and writes the typed text to the caller's model on OK,
 * while Cancel leaves the model as it was.
 */
#include "gui/widgets/CDlgPasswordWidget.h"

#include <QVBoxLayout>

#include "gui/model/CDlgPassword.h"
#include "gui/widgets/Controls.h"
#include "gui/widgets/DialogButtons.h"

CDlgPasswordWidget::CDlgPasswordWidget(CDlgPassword& model, QWidget* parent)
    : QDialog(parent), model_(model) {
  setObjectName(QStringLiteral("CDlgPassword"));
  setWindowTitle(tr("Confirm password"));
  edit_ = NewControl<QLineEdit>(this, 1261);
  edit_->setEchoMode(QLineEdit::Password);
  QPushButton* ok = nullptr;
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(edit_);
  layout->addLayout(OkCancelRow(this, ok, tr("OK")));
  // Nothing is compared here; the dialog closes with whatever was typed, even an empty text.
  connect(ok, &QPushButton::clicked, this, [this] {
    ::Exchange(edit_, model_.confirmation, true);
    accept();
  });
  ::Exchange(edit_, model_.confirmation, false);
}
