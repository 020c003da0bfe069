#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "gui/model/ListRows.h"

class CRegFuncSrvr;

// The notification picker ("Notifications"): the notification list to choose one from, and
// "Setup", which opens the list's editor.
class CDlgNotifySelect {
public:
  // Runs the notification list (CDlgNotifications).
  using SetupRunner = std::function<void()>;

  CDlgNotifySelect(CRegFuncSrvr& store, SetupRunner setup);

  void OnInitDialog();
  [[nodiscard]] const std::vector<ListRow>& Rows() const { return rows_; }
  void Select(int row);
  [[nodiscard]] int Selected() const { return selected_; }
  // "Select" or a double click: the selected row's id, 0 when none is selected.
  void OnSelect();
  // "Setup": the list's editor, then the rows again (its changes are saved even when it is
  // cancelled).
  void OnSetup();

  int32_t chosenId = 0;

private:
  CRegFuncSrvr& store_;
  SetupRunner setup_;
  std::vector<ListRow> rows_;
  int selected_ = -1;
};
