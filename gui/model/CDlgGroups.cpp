/*
 * Keeps a list of rows in step with the group records in the store. New, Edit, Delete and Copy go
 * through UserAdmin first, and the rows follow only when the result is Done, so they need no
 * reload afterwards. The selection holds row indexes, sorted and in range; Edit and Select use its
 * first entry, and Delete clears it because the indexes shift.
 */
#include "gui/model/CDlgGroups.h"

#include <algorithm>
#include <ctime>

#include "gui/model/DialogPrompter.h"
#include "records/CSGroup.h"
#include "store/CRegFuncSrvr.h"
#include "store/UserAdmin.h"

CDlgGroups::CDlgGroups(CRegFuncSrvr& store, DialogPrompter& prompter, GroupEditor editor)
    : store_(store), prompter_(prompter), editor_(std::move(editor)) {}

ListRow CDlgGroups::Row(const CSGroup& group) {
  ListRow row;
  row.id = group.id;
  row.texts = {group.name};
  return row;
}

void CDlgGroups::OnInitDialog() {
  rows_.clear();
  for (const long id : store_.RecordIds("Groups")) {
    CSGroup group;
    group.id = static_cast<int32_t>(id);
    if (store_.LoadGroup(group)) rows_.push_back(Row(group));
  }
  selected_.clear();
}

void CDlgGroups::SetSelection(std::vector<int> rows) {
  // With three rows, {5, 2, 0, -1} ends up as {0, 2}; the sort makes front() the topmost selected
  // row, and OnDelete relies on the ascending order.
  std::erase_if(rows, [&](int row) { return row < 0 || row >= static_cast<int>(rows_.size()); });
  std::sort(rows.begin(), rows.end());
  selected_ = std::move(rows);
}

void CDlgGroups::OnNew() {
  CSGroup group;
  if (!editor_ || !editor_(group)) return;
  const AdminResult result = UserAdmin(store_).AddGroup(group, kFirstGroupCount);
  if (!result.Done()) {
    prompter_.Message(result.message);
    return;
  }
  rows_.push_back(Row(group));
}

void CDlgGroups::OnEdit() {
  if (!CanChange() || !editor_) return;
  const int row = selected_.front();
  CSGroup group;
  group.id = static_cast<int32_t>(rows_[row].id);
  // Only the id comes from the row; the record is read afresh, so the editor starts from what the
  // store holds now.
  if (!store_.LoadGroup(group) || !editor_(group)) return;
  const AdminResult result = UserAdmin(store_).SaveGroup(group);
  if (!result.Done()) {
    prompter_.Message(result.message);
    return;
  }
  rows_[row] = Row(group);
}

void CDlgGroups::OnDelete() {
  UserAdmin admin(store_);
  std::vector<int> deleted;
  for (const int row : selected_) {
    if (admin.DeleteGroup(static_cast<int32_t>(rows_[row].id)).Done()) deleted.push_back(row);
  }
  // Erases from the highest index down, since each erase shifts the rows behind it: with 1 and 3
  // to go, erasing 1 first would leave 3 pointing at the former row 4.
  for (auto row = deleted.rbegin(); row != deleted.rend(); ++row) rows_.erase(rows_.begin() + *row);
  selected_.clear();
}

void CDlgGroups::OnCopy() {
  UserAdmin admin(store_);
  for (const int row : std::vector<int>(selected_)) {
    CSGroup group;
    group.id = static_cast<int32_t>(rows_[row].id);
    if (!store_.LoadGroup(group)) continue;
    group.g5 = static_cast<int32_t>(std::time(nullptr));
    const AdminResult result = admin.AddGroup(group, kFirstGroupCount);
    if (!result.Done()) {
      prompter_.Message(result.message);
      continue;
    }
    rows_.push_back(Row(group));
  }
}

void CDlgGroups::OnSelect() {
  if (!CanChange()) return;
  const ListRow& row = rows_[selected_.front()];
  chosenName = row.texts.front();
  chosenId = static_cast<int32_t>(row.id);
}
