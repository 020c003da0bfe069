/*
 * Asks for a certificate folder, typed or browsed for. The edit field and the model's `folder` are
 * not bound to each other, so each handler copies the text over before it calls the model.
 */
#include "gui/widgets/CDlgCertPathWidget.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "gui/model/CDlgCertPath.h"
#include "gui/widgets/Controls.h"
#include "gui/widgets/DialogButtons.h"

CDlgCertPathWidget::CDlgCertPathWidget(CDlgCertPath& model, DialogPrompter& prompter,
                                       QWidget* parent)
    : QDialog(parent), model_(model) {
  setObjectName(QStringLiteral("CDlgCertPath"));
  setWindowTitle(tr("Certificate Path"));
  resize(460, 120);
  folder_ = NewControl<QLineEdit>(this, 1237);
  auto* browse = NewControl<QPushButton>(this, 1239, QStringLiteral("..."));
  auto* group = new QGroupBox(tr(" Path"), this);
  auto* row = new QHBoxLayout(group);
  row->addWidget(folder_);
  row->addWidget(browse);
  QPushButton* ok = nullptr;
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(group);
  layout->addLayout(OkCancelRow(this, ok, tr("OK")));
  connect(browse, &QPushButton::clicked, this, [this, &prompter] {
    ::Exchange(folder_, model_.folder, true);
    // OnBrowse() starts from the text just saved; if it leaves `folder` alone, the copy back shows
    // that same text again.
    model_.OnBrowse(prompter);
    ::Exchange(folder_, model_.folder, false);
  });
  connect(ok, &QPushButton::clicked, this, [this, &prompter] {
    ::Exchange(folder_, model_.folder, true);
    // A false return keeps the dialog open, so the user can correct the folder.
    if (model_.OnOK(prompter)) accept();
  });
  ::Exchange(folder_, model_.folder, false);
}
