/*
 * Splits "folder,rights" rules into rows for editing and joins the rows to the record again. The
 * boxes follow the selected row: Select fills them from its rights, and SetBox writes them back.
 * Edits stay in rows_ until Save, which clears the record's rules first, so deleted rows disappear
 * there too.
 */
#include "gui/model/CUserPropsPerms.h"

#include <optional>

#include "gui/model/DialogPrompter.h"
#include "gui/model/FieldText.h"
#include "records/CSBase.h"

void CUserPropsPerms::Load(const CSBase& record, int copy) {
  rows_.clear();
  for (const std::string& rule : record.Permissions()) {
    // "/a,b,RW-------" gives the folder "/a,b" and the rights "RW-------".
    const size_t comma = rule.rfind(',');
    if (comma == std::string::npos) {
      rows_.push_back({rule, ""});
    } else {
      rows_.push_back({rule.substr(0, comma), rule.substr(comma + 1)});
    }
  }
  copyAllowed = copy;
  // An index kept from an earlier load could point past the new rows.
  Select(-1);
}

std::string CUserPropsPerms::Check() const {
  for (const Row& row : rows_) {
    if (std::string error = CheckFieldText("Path", row.folder, kMaxFolderChars); !error.empty())
      return error;
  }
  return {};
}

void CUserPropsPerms::Save(CSBase& record) const {
  record.ClearPermissions();
  for (const Row& row : rows_) {
    if (!row.folder.empty()) (void)record.SetPermission(row.folder, row.rights);
  }
}

void CUserPropsPerms::Select(int row) {
  selected_ = row >= 0 && row < static_cast<int>(rows_.size()) ? row : -1;
  if (selected_ < 0) return;
  const std::string& rights = rows_[selected_].rights;
  // A letter counts only at its own position: "RW" ticks the first two boxes, "WR" none.
  for (size_t i = 0; i < kRights; ++i) boxes_[i] = i < rights.size() && rights[i] == kLetters[i];
}

std::string CUserPropsPerms::RightsFromBoxes() const {
  std::string rights(kRights, '-');
  for (size_t i = 0; i < kRights; ++i) {
    if (boxes_[i] != 0) rights[i] = kLetters[i];
  }
  return rights;
}

void CUserPropsPerms::SetBox(size_t position, bool checked) {
  if (position >= kRights) return;
  boxes_[position] = checked;
  // With no row selected the click changes the boxes alone, and the next OnAdd uses them.
  if (selected_ >= 0) rows_[selected_].rights = RightsFromBoxes();
}

void CUserPropsPerms::OnAdd(std::string_view manualFolder, DialogPrompter& prompter) {
  if (rows_.size() >= kMaxRows) {
    prompter.Message("Max permissions reached...", "");
    return;
  }
  std::string folder(manualFolder);
  if (folder.empty()) {
    const std::optional<std::string> chosen = prompter.ChooseFolder("");
    if (!chosen) return;
    folder = *chosen;
  }
  rows_.push_back({folder, RightsFromBoxes()});
}

void CUserPropsPerms::OnDelete() {
  if (selected_ < 0) return;
  rows_.erase(rows_.begin() + selected_);
  // Later rows have moved up, so the old index would now mean another row.
  selected_ = -1;
}
