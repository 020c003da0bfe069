#include "gui/widgets/CDlgGroupsWidget.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "common/CSGroup.h"
#include "gui/widgets/CDlgGroupWidget.h"
#include "gui/widgets/Controls.h"
#include "gui/widgets/QtText.h"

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

  const std::pair<QPushButton*, void (CDlgGroups::*)()> operations[] = {
      {add, &CDlgGroups::OnNew},
      {changes_[0], &CDlgGroups::OnEdit},
      {changes_[1], &CDlgGroups::OnDelete},
      {changes_[2], &CDlgGroups::OnCopy}};
  for (const auto& [button, operation] : operations) {
    connect(button, &QPushButton::clicked, this, [this, operation] {
      (model_.*operation)();
      Refresh();
    });
  }
  connect(list_, &QTreeWidget::itemDoubleClicked, this, [this] {
    model_.OnEdit();
    Refresh();
  });
  connect(list_, &QTreeWidget::itemSelectionChanged, this, [this] {
    std::vector<int> rows;
    for (QTreeWidgetItem* item : list_->selectedItems())
      rows.push_back(list_->indexOfTopLevelItem(item));
    model_.SetSelection(rows);
    for (QPushButton* button : changes_) button->setEnabled(model_.CanChange());
  });
  connect(select, &QPushButton::clicked, this, [this] {
    model_.OnSelect();
    accept();
  });
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  model_.OnInitDialog();
  Refresh();
}

void CDlgGroupsWidget::Refresh() {
  {
    const QSignalBlocker blocker(list_);
    list_->clear();
    for (const ListRow& row : model_.Rows())
      list_->addTopLevelItem(new QTreeWidgetItem(QStringList{ToQ(row.texts[0])}));
    for (const int row : model_.Selection()) list_->topLevelItem(row)->setSelected(true);
  }
  for (QPushButton* button : changes_) button->setEnabled(model_.CanChange());
}
