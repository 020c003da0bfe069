#include "gui/widgets/CDlgSSHAlgorithmSelectWidget.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/widgets/Controls.h"

CDlgSSHAlgorithmSelectWidget::CDlgSSHAlgorithmSelectWidget(const SshAlgorithmKind& kind,
                                                           QWidget* parent)
    : QDialog(parent), model_(kind) {
  setObjectName(QString::fromLatin1(kind.pickerClass));
  setWindowTitle(tr(kind.pickerCaption));
  list_ = NewControl<QListWidget>(this, kind.pickerList);
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  for (const ssh::AlgorithmCodeRow& row : kind.table())
    list_->addItem(QString::fromLatin1(row.displayName));
  auto* select = NewControl<QPushButton>(this, 1, tr("Select"));
  select->setDefault(true);
  auto* cancel = NewControl<QPushButton>(this, 2, tr("Cancel"));
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(select);
  buttons->addWidget(cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(list_);
  layout->addLayout(buttons);

  connect(select, &QPushButton::clicked, this, [this] {
    std::vector<int> entries;
    for (const QModelIndex& index : list_->selectionModel()->selectedIndexes())
      entries.push_back(index.row());
    model_.OnSelect(std::move(entries));
    accept();
  });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}
