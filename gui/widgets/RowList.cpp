/*
 * Fills list widgets from model rows and reads their selection back as ascending row numbers, the
 * form in which FillRowList also takes it.
 */
#include "gui/widgets/RowList.h"

#include <algorithm>

#include "gui/widgets/QtText.h"

void FillRowList(QTreeWidget* list, const std::vector<ListRow>& rows,
                 const std::vector<int>& selected) {
  // Keeps the list's own signals from reaching handlers while it is half filled.
  const QSignalBlocker blocker(list);
  list->clear();
  for (const ListRow& row : rows) {
    QStringList texts;
    for (const std::string& text : row.texts) texts << ToQ(text);
    auto* item = new QTreeWidgetItem(texts);
    item->setData(0, Qt::UserRole, QVariant::fromValue<qlonglong>(row.id));
    list->addTopLevelItem(item);
  }
  // Each number must be an existing row, since topLevelItem gives null otherwise.
  for (const int row : selected) list->topLevelItem(row)->setSelected(true);
}

void ConnectDoubleClick(QTreeWidget* list, QObject* context, std::function<void()> handler) {
  // Queued, so the handler runs after the click has been processed and may refill the list.
  QObject::connect(list, &QTreeWidget::itemDoubleClicked, context, [context, handler] {
    QMetaObject::invokeMethod(context, handler, Qt::QueuedConnection);
  });
}

std::vector<int> SelectedRows(int row) {
  // A negative row means no selection: -1 gives {}, 3 gives {3}.
  return row < 0 ? std::vector<int>{} : std::vector<int>{row};
}

std::vector<int> SelectedRows(const QTreeWidget* list) {
  std::vector<int> rows;
  for (QTreeWidgetItem* item : list->selectedItems())
    rows.push_back(list->indexOfTopLevelItem(item));
  // Qt does not promise the selection in row order.
  std::sort(rows.begin(), rows.end());
  return rows;
}

std::vector<int> SelectedRows(const QListWidget* list) {
  std::vector<int> rows;
  for (const QModelIndex& index : list->selectionModel()->selectedIndexes())
    rows.push_back(index.row());
  std::sort(rows.begin(), rows.end());
  return rows;
}
