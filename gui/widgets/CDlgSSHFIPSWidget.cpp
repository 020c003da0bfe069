#include "gui/widgets/CDlgSSHFIPSWidget.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/model/CDlgSSHFIPS.h"
#include "gui/widgets/Controls.h"

CDlgSSHFIPSWidget::CDlgSSHFIPSWidget(CDlgSSHFIPS& model, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("CDlgSSHFIPS"));
  setWindowTitle(tr("Settings"));
  auto* previous = NewControl<QCheckBox>(this, 3142, tr("Use previous FIPS ciphers"));
  Exchange(previous, model.usePrevious, false);
  auto* ok = NewControl<QPushButton>(this, 1, tr("OK"));
  ok->setDefault(true);
  auto* cancel = NewControl<QPushButton>(this, 2, tr("Cancel"));
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(previous);
  layout->addLayout(buttons);
  connect(ok, &QPushButton::clicked, this, [this, previous, &model] {
    Exchange(previous, model.usePrevious, true);
    accept();
  });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}
