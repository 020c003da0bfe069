/*
 * Offers the algorithms of one kind for selection and leaves the chosen rows in the model. The
 * kind supplies the table as well as the caption, object name and list id, so one class serves
 * several pickers.
 */
#include "gui/widgets/CDlgSSHAlgorithmSelectWidget.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/widgets/Controls.h"
#include "gui/widgets/DialogButtons.h"
#include "gui/widgets/RowList.h"

CDlgSSHAlgorithmSelectWidget::CDlgSSHAlgorithmSelectWidget(const SshAlgorithmKind& kind,
                                                           QWidget* parent)
    : QDialog(parent), model_(kind) {
  setObjectName(QString::fromLatin1(kind.pickerClass));
  setWindowTitle(tr(kind.pickerCaption));
  list_ = NewControl<QListWidget>(this, kind.pickerList);
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  // Entries are added in table order, so the selected row numbers are also table indexes.
  for (const ssh::AlgorithmCodeRow& row : kind.table())
    list_->addItem(QString::fromLatin1(row.displayName));
  QPushButton* select = nullptr;
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(list_);
  layout->addLayout(OkCancelRow(this, select, tr("Select")));

  // The selection is stored before accept, since the caller reads it after exec returns.
  connect(select, &QPushButton::clicked, this, [this] {
    model_.OnSelect(SelectedRows(list_));
    accept();
  });
}
