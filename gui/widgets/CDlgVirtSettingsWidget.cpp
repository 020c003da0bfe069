/*
 * Builds the form for one virtual path entry and moves its three text fields to and from a model
 * owned by the caller. The controls are filled from the model at construction; after that, the
 * buttons other than Cancel save the controls first and then let the model act. The model and the
 * prompter are used by reference in click handlers, so both must outlive the dialog.
 */
#include "gui/widgets/CDlgVirtSettingsWidget.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

#include "gui/model/CDlgVirtSettings.h"
#include "gui/widgets/Controls.h"

CDlgVirtSettingsWidget::CDlgVirtSettingsWidget(CDlgVirtSettings& model, DialogPrompter& prompter,
                                               QWidget* parent)
    : QDialog(parent), model_(model) {
  setObjectName(QStringLiteral("CDlgVirtSettings"));
  setWindowTitle(tr("Virtual Path settings"));
  resize(480, 160);
  name_ = NewControl<QLineEdit>(this, 1322);
  path_ = NewControl<QLineEdit>(this, 1323);
  mapped_ = NewControl<QLineEdit>(this, 1325);
  auto* choosePath = NewControl<QPushButton>(this, 1327, QStringLiteral("..."));
  auto* chooseMapped = NewControl<QPushButton>(this, 1328, QStringLiteral("..."));
  auto* ok = NewControl<QPushButton>(this, 1, tr("OK"));
  ok->setDefault(true);
  auto* cancel = NewControl<QPushButton>(this, 2, tr("Cancel"));
  auto* grid = new QGridLayout(this);
  grid->addWidget(NewControl<QLabel>(this, 1321, tr("Name")), 0, 0);
  grid->addWidget(name_, 0, 1);
  grid->addWidget(NewControl<QLabel>(this, 1324, tr("Physical Path")), 1, 0);
  grid->addWidget(path_, 1, 1);
  grid->addWidget(choosePath, 1, 2);
  grid->addWidget(NewControl<QLabel>(this, 1326, tr("Mapped Path")), 2, 0);
  grid->addWidget(mapped_, 2, 1);
  grid->addWidget(chooseMapped, 2, 2);
  grid->addWidget(ok, 3, 1, Qt::AlignRight);
  grid->addWidget(cancel, 3, 2);

  // Saving first keeps text typed in the other fields, because the load after the chooser rewrites
  // all three controls from the model.
  connect(choosePath, &QPushButton::clicked, this, [this, &prompter] {
    Exchange(true);
    model_.ChoosePath(prompter);
    Exchange(false);
  });
  connect(chooseMapped, &QPushButton::clicked, this, [this, &prompter] {
    Exchange(true);
    model_.ChooseMapped(prompter);
    Exchange(false);
  });
  connect(ok, &QPushButton::clicked, this, [this, &prompter] {
    Exchange(true);
    // A false result leaves the dialog open with the typed text still in place.
    if (model_.OnOK(prompter)) accept();
  });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  Exchange(false);
}

// The leading :: is needed because this member's name hides the free Exchange functions.
void CDlgVirtSettingsWidget::Exchange(bool save) {
  ::Exchange(name_, model_.name, save);
  ::Exchange(path_, model_.path, save);
  ::Exchange(mapped_, model_.mapped, save);
}
