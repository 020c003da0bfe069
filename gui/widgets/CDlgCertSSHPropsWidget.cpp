/*
 * Asks for a key size in an editable combo box filled from the model, and on OK passes the text in
 * the box to the model before accepting. The model is held by reference and must outlive the
 * dialog.
 */
#include "gui/widgets/CDlgCertSSHPropsWidget.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

#include "gui/model/CDlgCertSSHProps.h"
#include "gui/widgets/Controls.h"
#include "gui/widgets/QtText.h"

CDlgCertSSHPropsWidget::CDlgCertSSHPropsWidget(CDlgCertSSHProps& model, QWidget* parent)
    : QDialog(parent), model_(model) {
  setObjectName(QStringLiteral("CDlgCertSSHProps"));
  setWindowTitle(tr("Properties"));
  sizes_ = NewControl<QComboBox>(this, 1645);
  // The user may pick an entry or type a size of their own; NoInsert keeps typed text from being
  // added to the list.
  sizes_->setEditable(true);
  sizes_->setInsertPolicy(QComboBox::NoInsert);
  for (const std::string& entry : model_.Entries()) sizes_->addItem(ToQ(entry));
  // The index refers to the entries just added, so it can only be set after the loop.
  sizes_->setCurrentIndex(model_.InitialEntry());
  auto* ok = NewControl<QPushButton>(this, 1, tr("OK"));
  ok->setDefault(true);
  auto* cancel = NewControl<QPushButton>(this, 2, tr("Cancel"));
  auto* grid = new QGridLayout(this);
  grid->addWidget(NewControl<QLabel>(this, 1644, ToQ(model_.label)), 0, 0);
  grid->addWidget(sizes_, 0, 1, 1, 2);
  grid->addWidget(ok, 1, 1);
  grid->addWidget(cancel, 1, 2);

  connect(ok, &QPushButton::clicked, this, [this] {
    model_.OnOK(FromQ(sizes_->currentText()));
    accept();
  });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}
