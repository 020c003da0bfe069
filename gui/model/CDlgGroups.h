#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "gui/model/ListRows.h"

class CRegFuncSrvr;
class CSGroup;
class DialogPrompter;

// The group list ("Groups"): New, Edit, Delete and Copy of groups, each saved when made, and
// "Select", which hands the first selected group to the user dialog.
class CDlgGroups {
public:
  static constexpr int32_t kFirstGroupCount = 1000000000;

  // Runs the group dialog on a record; true when it ended with OK.
  using GroupEditor = std::function<bool(CSGroup& group)>;

  CDlgGroups(CRegFuncSrvr& store, DialogPrompter& prompter, GroupEditor editor);

  void OnInitDialog();
  [[nodiscard]] const std::vector<ListRow>& Rows() const { return rows_; }
  void SetSelection(std::vector<int> rows);
  [[nodiscard]] const std::vector<int>& Selection() const { return selected_; }
  [[nodiscard]] bool CanChange() const { return !selected_.empty(); }

  void OnNew();
  void OnEdit();
  void OnDelete();
  void OnCopy();
  // "Select": the first selected group becomes the chosen one.
  void OnSelect();

  std::string chosenName;
  int32_t chosenId = 0;

private:
  [[nodiscard]] static ListRow Row(const CSGroup& group);

  CRegFuncSrvr& store_;
  DialogPrompter& prompter_;
  GroupEditor editor_;
  std::vector<ListRow> rows_;
  std::vector<int> selected_;
};
