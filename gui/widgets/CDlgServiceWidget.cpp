/*
 * Lets the user create, update or delete the service under an account name. Both operations go
 * through Run, which takes the typed name into the model, calls the operation and shows the
 * resulting captions and states.
 */
#include "gui/widgets/CDlgServiceWidget.h"

#include <QFormLayout>
#include <QVBoxLayout>

#include "gui/widgets/Controls.h"
#include "gui/widgets/DialogButtons.h"
#include "gui/widgets/QtText.h"

CDlgServiceWidget::CDlgServiceWidget(CRegFuncSrvr& store, DialogPrompter& prompter,
                                     CUService& service, QWidget* parent)
    : QDialog(parent), model_(store, prompter, service) {
  setObjectName(QStringLiteral("CDlgService"));
  setWindowTitle(tr("Service"));
  user_ = NewControl<QLineEdit>(this, 1368);
  create_ = NewControl<QPushButton>(this, 1402);
  delete_ = NewControl<QPushButton>(this, 1499, tr("&Delete Service"));
  program_ = NewControl<QLabel>(this, 1555);
  program_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  auto* form = new QFormLayout;
  form->addRow(tr("User"), user_);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(program_);
  layout->addLayout(OkCancelRow(this, [this] { accept(); }, {create_, delete_}));

  connect(create_, &QPushButton::clicked, this, [this] { Run(&CDlgService::OnCreate); });
  connect(delete_, &QPushButton::clicked, this, [this] { Run(&CDlgService::OnDelete); });
  model_.OnInitDialog();
  user_->setText(ToQ(model_.user));
  Show();
}

void CDlgServiceWidget::Run(void (CDlgService::*operation)()) {
  Exchange(user_, model_.user, true);
  (model_.*operation)();
  Show();
}

// user_ is left out: the constructor fills it once, and after that its text is what the user
// typed.
void CDlgServiceWidget::Show() {
  create_->setText(ToQ(model_.createCaption));
  delete_->setEnabled(model_.deleteEnabled);
  program_->setText(ToQ(model_.programLine));
}

// accept() and reject() both end here, so Cancel also reaches OnClose(). The name is read first,
// since the model does not follow the typing.
void CDlgServiceWidget::done(int result) {
  Exchange(user_, model_.user, true);
  model_.OnClose();
  QDialog::done(result);
}
