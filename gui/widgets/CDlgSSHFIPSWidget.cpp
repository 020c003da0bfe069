/*
 * Shows one check box for the caller's FIPS model and writes its state back when OK is pressed.
 */
#include "gui/widgets/CDlgSSHFIPSWidget.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/model/CDlgSSHFIPS.h"
#include "gui/widgets/Controls.h"
#include "gui/widgets/DialogButtons.h"

CDlgSSHFIPSWidget::CDlgSSHFIPSWidget(CDlgSSHFIPS& model, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("CDlgSSHFIPS"));
  setWindowTitle(tr("Settings"));
  auto* previous = NewControl<QCheckBox>(this, 3142, tr("Use previous FIPS ciphers"));
  Exchange(previous, model.usePrevious, false);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(previous);
  // `model` is held by reference, so it must outlive the dialog; the box is saved before accept()
  // ends exec().
  layout->addLayout(OkCancelRow(this, [this, previous, &model] {
    Exchange(previous, model.usePrevious, true);
    accept();
  }));
}
