/*
 * Shows the stored notifications as rows and runs the commands on them. Edit, Duplicate and Delete
 * work on the one selected row, and the editor callback fills or changes a record before it is
 * saved. Each change goes through SaveStoreChange; after a successful one the rows are read again
 * and the selection is dropped, so an old index is not applied to a new list.
 */
#include "gui/model/CDlgNotifications.h"

#include <algorithm>

#include "gui/model/DialogPrompter.h"
#include "gui/model/StoreChange.h"
#include "records/CSNotification.h"
#include "store/CRegFuncSrvr.h"

namespace {

constexpr const char* kSection = "Notification";
constexpr const char* kNotSaved = "The notification could not be saved.";

}  // namespace

CDlgNotifications::CDlgNotifications(CRegFuncSrvr& store, DialogPrompter& prompter,
                                     NotificationEditor editor)
    : store_(store), prompter_(prompter), editor_(std::move(editor)) {}

std::vector<ListRow> CDlgNotifications::LoadRows(CRegFuncSrvr& store) {
  std::vector<ListRow> rows;
  for (const long id : store.RecordIds(kSection)) {
    CSNotification record;
    record.id = static_cast<int32_t>(id);
    // A record that does not load gets no row, so a row's position may differ from its place in
    // the store; go by the row's id.
    if (!store.LoadNotification(record)) continue;
    rows.push_back({id, {record.description, record.server, record.from, record.subject}, {}});
  }
  return rows;
}

void CDlgNotifications::OnInitDialog() {
  rows_ = LoadRows(store_);
  selected_ = -1;
}

void CDlgNotifications::Select(int row) {
  // With three rows, 3 and -5 both give -1, the mark for no selection that the commands test for.
  selected_ = row >= 0 && row < static_cast<int>(rows_.size()) ? row : -1;
}

bool CDlgNotifications::LoadSelected(CSNotification& record) {
  if (selected_ < 0) return false;
  record.id = static_cast<int32_t>(rows_[selected_].id);
  // The rows may be older than the store, so the id is looked up among the current ones before the
  // record is loaded.
  const std::vector<long> ids = store_.RecordIds(kSection);
  return std::find(ids.begin(), ids.end(), record.id) != ids.end() &&
         store_.LoadNotification(record);
}

bool CDlgNotifications::SaveRecord(CSNotification& record, bool newId, const char* refusal) {
  const bool saved = SaveStoreChange(
      store_, prompter_,
      [&] {
        // The id is assigned inside the change, next to the save that uses it, and reaches the
        // caller's record through the reference.
        if (newId) record.id = store_.NewNotificationId();
        return store_.SaveNotification(record);
      },
      refusal);
  if (saved) OnInitDialog();
  return saved;
}

void CDlgNotifications::OnNew() {
  CSNotification record;
  // A cancelled dialog ends here, before a new id is requested.
  if (!editor_ || !editor_(record)) return;
  (void)SaveRecord(record, true, kNotSaved);
}

void CDlgNotifications::OnEdit() {
  if (selected_ < 0 || !editor_) return;
  CSNotification record;
  if (!LoadSelected(record)) {
    prompter_.Message("Could not find notificaiton");
    return;
  }
  if (editor_(record)) (void)SaveRecord(record, false, kNotSaved);
}

void CDlgNotifications::OnDuplicate() {
  if (selected_ < 0 || !prompter_.AskYesNo("Duplicate?")) return;
  CSNotification record;
  if (!LoadSelected(record)) {
    prompter_.Message("Error loading notification...");
    return;
  }
  CSNotification copy;
  copy.Copy(record);
  (void)SaveRecord(copy, true, "Could not duplicate notificaiton");
}

void CDlgNotifications::OnDelete() {
  if (selected_ < 0 || !prompter_.AskYesNo("Delete?")) return;
  const long id = rows_[selected_].id;
  if (SaveStoreChange(
          store_, prompter_, [&] { return store_.DeleteNotification(id); }, "Error on delete")) {
    OnInitDialog();
  }
}
