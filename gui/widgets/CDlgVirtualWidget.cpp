#include "gui/widgets/CDlgVirtualWidget.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "gui/widgets/CDlgVirtSettingsWidget.h"
#include "gui/widgets/Controls.h"
#include "gui/widgets/QtText.h"

CDlgVirtualWidget::CDlgVirtualWidget(DialogPrompter& prompter, std::vector<std::string>& entries,
                                     QWidget* parent)
    : QDialog(parent), model_(prompter, entries, [this, &prompter](CDlgVirtSettings& entry) {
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
  auto* ok = NewControl<QPushButton>(this, 1, tr("OK"));
  ok->setDefault(true);
  auto* cancel = NewControl<QPushButton>(this, 2, tr("Cancel"));
  auto* buttons = new QHBoxLayout;
  for (QPushButton* button : {add, edit_, delete_}) buttons->addWidget(button);
  buttons->addStretch();
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(list_);
  layout->addLayout(buttons);

  const std::pair<QPushButton*, void (CDlgVirtual::*)()> operations[] = {
      {add, &CDlgVirtual::OnAdd}, {edit_, &CDlgVirtual::OnEdit}, {delete_, &CDlgVirtual::OnDelete}};
  for (const auto& [button, operation] : operations) {
    connect(button, &QPushButton::clicked, this, [this, operation] {
      (model_.*operation)();
      Refresh();
    });
  }
  connect(list_, &QTreeWidget::itemSelectionChanged, this, [this] {
    const QList<QTreeWidgetItem*> selected = list_->selectedItems();
    model_.Select(selected.isEmpty() ? -1 : list_->indexOfTopLevelItem(selected.front()));
    edit_->setEnabled(model_.Selected() >= 0);
    delete_->setEnabled(model_.Selected() >= 0);
  });
  connect(ok, &QPushButton::clicked, this, [this] {
    model_.OnOK();
    accept();
  });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  model_.OnInitDialog();
  Refresh();
}

void CDlgVirtualWidget::Refresh() {
  {
    const QSignalBlocker blocker(list_);
    list_->clear();
    for (const CDlgVirtSettings& row : model_.Rows()) {
      list_->addTopLevelItem(
          new QTreeWidgetItem(QStringList{ToQ(row.name), ToQ(row.path), ToQ(row.mapped)}));
    }
    if (model_.Selected() >= 0) list_->topLevelItem(model_.Selected())->setSelected(true);
  }
  edit_->setEnabled(model_.Selected() >= 0);
  delete_->setEnabled(model_.Selected() >= 0);
}
