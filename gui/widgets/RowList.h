#pragma once

#include <QListWidget>
#include <QTreeWidget>
#include <functional>
#include <vector>

#include "gui/model/ListRows.h"

// Replaces the items of a report list by `rows` (their texts, the id as item data) and selects
// the rows `selected`, without selection signals. Never from a handler of `list`'s own signals:
// the item that signal is about would be deleted under it.
void FillRowList(QTreeWidget* list, const std::vector<ListRow>& rows,
                 const std::vector<int>& selected);
// Runs `handler` on a double click of an item of `list`, once the click's signal has returned, so
// the handler may refill the list.
void ConnectDoubleClick(QTreeWidget* list, QObject* context, std::function<void()> handler);
// The selection of a single-selection list: `row`, none for -1.
[[nodiscard]] std::vector<int> SelectedRows(int row);
// The selected rows of `list` in list order.
[[nodiscard]] std::vector<int> SelectedRows(const QTreeWidget* list);
[[nodiscard]] std::vector<int> SelectedRows(const QListWidget* list);
