/*
 * Shows a message with a "Don't ask again" box and returns the user's choice through the caller's
 * model. The text and the box are filled from the model at the start, and the exec result tells
 * the caller whether OK or Cancel was used.
 */
#include "gui/widgets/CDlgPromptWidget.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/widgets/Controls.h"

CDlgPromptWidget::CDlgPromptWidget(CDlgPrompt& model, QWidget* parent)
    : QDialog(parent), model_(model) {
  setObjectName(QStringLiteral("CDlgPrompt"));
  setWindowTitle(tr("Info"));
  text_ = NewControl<QLabel>(this, 1553);
  text_->setWordWrap(true);
  Exchange(text_, model_.text);
  dontAsk_ = NewControl<QCheckBox>(this, 1229, tr("Don't ask again"));
  Exchange(dontAsk_, model_.dontAskAgain, false);
  auto* ok = NewControl<QPushButton>(this, 1, tr("OK"));
  ok->setDefault(true);
  auto* cancel = NewControl<QPushButton>(this, 2, tr("Cancel"));
  // The box is copied back on OK alone, so a tick followed by Cancel is dropped.
  connect(ok, &QPushButton::clicked, this, [this] {
    Exchange(dontAsk_, model_.dontAskAgain, true);
    accept();
  });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(text_);
  layout->addWidget(dontAsk_);
  layout->addLayout(buttons);
}
