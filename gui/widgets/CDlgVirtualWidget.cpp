/*
 * Shows virtual paths in a list and ties the Add, Edit and Delete buttons to operations of a list
 * model that is given the caller's entries. Refresh rebuilds the list from the model's rows, while
 * selections in the list travel the other way into the model.
 */
#include "gui/widgets/CDlgVirtualWidget.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "gui/widgets/CDlgVirtSettingsWidget.h"
#include "gui/widgets/Controls.h"
#include "gui/widgets/DialogButtons.h"
#include "gui/widgets/RowList.h"

CDlgVirtualWidget::CDlgVirtualWidget(DialogPrompter& prompter, std::vector<std::string>& entries,
                                     QWidget* parent)
    : QDialog(parent), model_(prompter, entries, [this, &prompter](CDlgVirtSettings& entry) {
        // The model calls this back to have an entry edited; exec blocks until the nested dialog
        // closes, and true means it was accepted.
        CDlgVirtSettingsWidget dialog(entry, prompter, this);
        return dialog.exec() == QDialog::Accepted;
      }) {
  setObjectName(QStringLiteral("CDlgVirtual"));
  setWindowTitle(tr("Virtual Paths"));
  resize(600, 360);
  list_ = NewControl<QTreeWidget>(this, 1320);
  list_->setRootIsDecorated(false);
  list_->setHeaderLabels({tr("Name"), tr("Physical Path"), tr("Mapped to")});
  list_->setColumnWidth(0, 60);
  list_->setColumnWidth(1, 240);
  list_->setColumnWidth(2, 240);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  auto* add = NewControl<QPushButton>(this, 1316, tr("&Add"));
  edit_ = NewControl<QPushButton>(this, 1319, tr("&Edit"));
  delete_ = NewControl<QPushButton>(this, 1318, tr("&Delete"));
  auto* buttons = OkCancelRow(this,
                              [this] {
                                model_.OnOK();
                                accept();
                              },
                              {add, edit_, delete_});
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(list_);
  layout->addLayout(buttons);

  ConnectOperations(this, model_,
                    {{add, &CDlgVirtual::OnAdd},
                     {edit_, &CDlgVirtual::OnEdit},
                     {delete_, &CDlgVirtual::OnDelete}},
                    [this] { Refresh(); });
  connect(list_, &QTreeWidget::itemSelectionChanged, this, [this] {
    const QList<QTreeWidgetItem*> selected = list_->selectedItems();
    // The item's position serves as the model's row index, so the list must keep the order of
    // Rows(); -1 stands for no selection.
    model_.Select(selected.isEmpty() ? -1 : list_->indexOfTopLevelItem(selected.front()));
    edit_->setEnabled(model_.Selected() >= 0);
    delete_->setEnabled(model_.Selected() >= 0);
  });
  // The model is initialised before the first Refresh, which reads its rows and selection.
  model_.OnInitDialog();
  Refresh();
}

void CDlgVirtualWidget::Refresh() {
  std::vector<ListRow> rows;
  for (const CDlgVirtSettings& row : model_.Rows())
    rows.push_back({0, {row.name, row.path, row.mapped}, {}});
  FillRowList(list_, rows, SelectedRows(model_.Selected()));
  // Edit and Delete need a selected row, so a rebuild takes their state from the model again.
  edit_->setEnabled(model_.Selected() >= 0);
  delete_->setEnabled(model_.Selected() >= 0);
}
