/*
 * Lists the groups and lets the user create, edit, delete, copy or select them. The operations run
 * on model_, which calls back into this dialog to edit a group in a CDlgGroupWidget. The list's
 * selection is copied into the model whenever it changes, since the operations work from the model
 * and not from the list. Refresh goes the other way and shows the model's rows and selection.
 */
#include "gui/widgets/CDlgGroupsWidget.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "gui/widgets/CDlgGroupWidget.h"
#include "gui/widgets/Controls.h"
#include "gui/widgets/DialogButtons.h"
#include "gui/widgets/RowList.h"
#include "records/CSGroup.h"

CDlgGroupsWidget::CDlgGroupsWidget(CRegFuncSrvr& store, DialogPrompter& prompter, QWidget* parent)
    : QDialog(parent), model_(store, prompter, [this, &prompter](CSGroup& group) {
        CDlgGroupWidget dialog(prompter, group, this);
        return dialog.exec() == QDialog::Accepted;
      }) {
  setObjectName(QStringLiteral("CDlgGroups"));
  setWindowTitle(tr("Groups"));
  list_ = NewControl<QTreeWidget>(this, 1265);
  list_->setRootIsDecorated(false);
  list_->setHeaderLabels({tr("Group Name")});
  list_->setColumnWidth(0, 120);
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  auto* add = NewControl<QPushButton>(this, 1266, tr("New"));
  // Edit, Delete and Copy, in the order in which ConnectOperations picks them by index below.
  // "New" is left out because it needs no selection and stays enabled.
  changes_ = {NewControl<QPushButton>(this, 1267, tr("Edit")),
              NewControl<QPushButton>(this, 1268, tr("Delete")),
              NewControl<QPushButton>(this, 1269, tr("Copy"))};
  auto* select = NewControl<QPushButton>(this, 1, tr("Select"));
  auto* close = NewControl<QPushButton>(this, 2, tr("Close"));

  auto* buttons = new QVBoxLayout;
  buttons->addWidget(add);
  for (QPushButton* button : changes_) buttons->addWidget(button);
  buttons->addStretch();
  buttons->addWidget(select);
  buttons->addWidget(close);
  auto* layout = new QHBoxLayout(this);
  layout->addWidget(list_);
  layout->addLayout(buttons);

  ConnectOperations(this, model_,
                    {{add, &CDlgGroups::OnNew},
                     {changes_[0], &CDlgGroups::OnEdit},
                     {changes_[1], &CDlgGroups::OnDelete},
                     {changes_[2], &CDlgGroups::OnCopy}},
                    [this] { Refresh(); });
  ConnectDoubleClick(list_, this, [this] {
    model_.OnEdit();
    Refresh();
  });
  connect(list_, &QTreeWidget::itemSelectionChanged, this, [this] {
    // Must come before CanChange, which is asked about the new selection.
    model_.SetSelection(SelectedRows(list_));
    for (QPushButton* button : changes_) button->setEnabled(model_.CanChange());
  });
  // Only this button ends the dialog as accepted, after the model has taken note of the choice;
  // "Close" rejects it.
  connect(select, &QPushButton::clicked, this, [this] {
    model_.OnSelect();
    accept();
  });
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  model_.OnInitDialog();
  Refresh();
}

// Fills the list anew from the model and selects the model's rows again. The buttons are set here
// as well, so they are right even if filling the list raises no selection signal.
void CDlgGroupsWidget::Refresh() {
  FillRowList(list_, model_.Rows(), model_.Selection());
  for (QPushButton* button : changes_) button->setEnabled(model_.CanChange());
}
