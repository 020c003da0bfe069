/*
 * Edits the restart options held by its own model. The radio buttons write the mode as they are
 * clicked, while the number of attempts is read when OK is pressed; OK closes the dialog if the
 * model's OnOK() returns true.
 */
#include "gui/widgets/CDlgServerRestartWidget.h"

#include <QFormLayout>
#include <QVBoxLayout>

#include "gui/widgets/Controls.h"
#include "gui/widgets/DialogButtons.h"

CDlgServerRestartWidget::CDlgServerRestartWidget(CRegFuncSrvr& store, DialogPrompter& prompter,
                                                 QWidget* parent)
    : QDialog(parent), model_(store, prompter) {
  setObjectName(QStringLiteral("CDlgServerRestart"));
  setWindowTitle(tr(" Server restart options"));
  reboot_ = NewControl<QRadioButton>(this, 1373, tr("Reboot"));
  restart_ = NewControl<QRadioButton>(this, 1374, tr("Restart Service"));
  attempts_ = NewControl<QLineEdit>(this, 1663);
  auto* form = new QFormLayout;
  form->addRow(reboot_);
  form->addRow(restart_);
  form->addRow(tr("Number of restart attempts"), attempts_);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addLayout(OkCancelRow(this, [this] {
    Exchange(true);
    if (model_.OnOK()) accept();
  }));

  connect(reboot_, &QRadioButton::clicked, this,
          [this] { model_.SetMode(CDlgServerRestart::kReboot); });
  connect(restart_, &QRadioButton::clicked, this,
          [this] { model_.SetMode(CDlgServerRestart::kRestart); });
  model_.OnInitDialog();
  Exchange(false);
}

void CDlgServerRestartWidget::Exchange(bool save) {
  ::Exchange(attempts_, model_.attempts, save);
  // Saving stops here because the click handlers have already put the mode in the model.
  // setChecked() does not emit clicked, so showing the mode does not call them.
  if (save) return;
  reboot_->setChecked(model_.mode == CDlgServerRestart::kReboot);
  restart_->setChecked(model_.mode == CDlgServerRestart::kRestart);
}
