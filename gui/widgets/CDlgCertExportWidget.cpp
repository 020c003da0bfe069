/*
 * Lets the user pick one of two key formats and runs the export through the caller's model. The
 * radio buttons write the choice to the model at each click, so the export button reads nothing
 * from the controls.
 */
#include "gui/widgets/CDlgCertExportWidget.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "gui/model/CDlgCertExport.h"
#include "gui/widgets/Controls.h"

CDlgCertExportWidget::CDlgCertExportWidget(CDlgCertExport& model, DialogPrompter& prompter,
                                           QWidget* parent)
    : QDialog(parent) {
  setObjectName(QStringLiteral("CDlgCertExport"));
  setWindowTitle(tr("Export server key"));
  auto* openSsh = NewControl<QRadioButton>(this, 1550, tr("OpenSSH / ssh-keygen format"));
  auto* rfc4716 = NewControl<QRadioButton>(this, 1552, tr("RFC 4716 format"));
  // Set by hand because setChecked() does not emit clicked(). Otherwise a format left in the model
  // from before could differ from the button shown as chosen.
  model.format = CDlgCertExport::kOpenSsh;
  openSsh->setChecked(true);
  auto* exportButton = NewControl<QPushButton>(this, 1, tr("Export"));
  exportButton->setDefault(true);
  auto* cancel = NewControl<QPushButton>(this, 2, tr("Cancel"));
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(exportButton);
  buttons->addWidget(cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(openSsh);
  layout->addWidget(rfc4716);
  layout->addLayout(buttons);

  connect(openSsh, &QRadioButton::clicked, this,
          [&model] { model.format = CDlgCertExport::kOpenSsh; });
  connect(rfc4716, &QRadioButton::clicked, this,
          [&model] { model.format = CDlgCertExport::kRfc4716; });
  // The handlers hold `model` and `prompter` by reference, so both must outlive the dialog. It
  // stays open when the export returns false.
  connect(exportButton, &QPushButton::clicked, this, [this, &model, &prompter] {
    if (model.OnExport(prompter)) accept();
  });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}
