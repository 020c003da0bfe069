#pragma once

#include <functional>
#include <vector>

#include "gui/model/ListRows.h"

class CRegFuncSrvr;
class CSNotification;
class DialogPrompter;

// The notification list ("Notifications"): New, Edit, Duplicate and Delete, each saved to the
// configuration file when made.
class CDlgNotifications {
public:
  // Runs the notification dialog on a record; true when it ended with OK.
  using NotificationEditor = std::function<bool(CSNotification& record)>;

  CDlgNotifications(CRegFuncSrvr& store, DialogPrompter& prompter, NotificationEditor editor);

  // One row per notification: description, mail server, from address, subject; the id.
  [[nodiscard]] static std::vector<ListRow> LoadRows(CRegFuncSrvr& store);

  void OnInitDialog();
  [[nodiscard]] const std::vector<ListRow>& Rows() const { return rows_; }
  void Select(int row);
  [[nodiscard]] int Selected() const { return selected_; }

  void OnNew();
  // Also a double click on a row.
  void OnEdit();
  void OnDuplicate();
  void OnDelete();

private:
  // Loads the selected row's record; false when there is none or it no longer exists.
  [[nodiscard]] bool LoadSelected(CSNotification& record);
  // Saves `record` (under a new id with `newId`) and refills; false when not saved.
  bool SaveRecord(CSNotification& record, bool newId, const char* refusal);

  CRegFuncSrvr& store_;
  DialogPrompter& prompter_;
  NotificationEditor editor_;
  std::vector<ListRow> rows_;
  int selected_ = -1;
};
