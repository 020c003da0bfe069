#pragma once

#include <QListWidget>
#include <QTreeWidget>
#include <vector>

#include "gui/model/ListRows.h"

// Replaces the items of a report list by `rows` (their texts, the id as item data) and selects
// the rows `selected`, without selection signals.
void FillRowList(QTreeWidget* list, const std::vector<ListRow>& rows,
                 const std::vector<int>& selected);
// The selection of a single-selection list: `row`, none for -1.
[[nodiscard]] std::vector<int> SelectedRows(int row);
// The selected rows of `list` in list order.
[[nodiscard]] std::vector<int> SelectedRows(const QTreeWidget* list);
[[nodiscard]] std::vector<int> SelectedRows(const QListWidget* list);
