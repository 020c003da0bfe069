/*
 * Edits the reverse look-up settings held by a model. They are loaded and shown on construction,
 * and OK copies the controls back before the model decides whether the dialog may close.
 */
#include "gui/widgets/CDlgBanReverseLookupWidget.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

#include "gui/widgets/Controls.h"

CDlgBanReverseLookupWidget::CDlgBanReverseLookupWidget(CRegFuncSrvr& store,
                                                       DialogPrompter& prompter, QWidget* parent)
    : QDialog(parent), model_(store, prompter) {
  setObjectName(QStringLiteral("CDlgBanReverseLookup"));
  setWindowTitle(tr("Reverse lookup"));
  enable_ = NewControl<QCheckBox>(this, 1662, tr("Enable reverse lookup"));
  dnsbl_ = NewControl<QLineEdit>(this, 1661);
  auto* dnsblLabel = new QLabel(tr("DNSBL Server(s)"), this);
  // Hidden but still part of Exchange(), so OK hands the loaded text back to the model.
  dnsbl_->setVisible(false);
  dnsblLabel->setVisible(false);
  auto* ok = NewControl<QPushButton>(this, 1, tr("OK"));
  ok->setDefault(true);
  auto* cancel = NewControl<QPushButton>(this, 2, tr("Cancel"));
  auto* grid = new QGridLayout(this);
  grid->addWidget(enable_, 0, 0, 1, 3);
  grid->addWidget(dnsblLabel, 1, 0);
  grid->addWidget(dnsbl_, 1, 1, 1, 2);
  grid->addWidget(ok, 2, 1);
  grid->addWidget(cancel, 2, 2);

  connect(ok, &QPushButton::clicked, this, [this] {
    Exchange(true);
    if (model_.OnOK()) accept();
  });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  // Loads before showing: in the other order the controls would hold the model's initial values,
  // and OK would put those over the loaded ones.
  model_.OnInitDialog();
  Exchange(false);
}

// The leading `::` picks the free helpers; without it the name would find this method.
void CDlgBanReverseLookupWidget::Exchange(bool save) {
  ::Exchange(enable_, model_.reverseLookup, save);
  ::Exchange(dnsbl_, model_.dnsbl, save);
}
