/*
 * Loads one group record into two pages and saves in two passes: the shown pages are checked
 * first, so nothing is saved when one refuses.
 */
#include "gui/model/CDlgGroup.h"

#include "gui/model/DialogPrompter.h"
#include "records/CSGroup.h"

void CDlgGroup::OnInitDialog() {
  shown_ = {};
  shown_[kGeneral] = true;
  general.Load(group_);
  perms.Load(group_, 0);
}

bool CDlgGroup::OnOK() {
  std::string error = general.Check();
  if (error.empty() && shown_[kPermissions]) error = perms.Check();
  if (!error.empty()) {
    prompter_.Message(error);
    return false;
  }
  general.Save(group_);
  if (shown_[kPermissions]) perms.Save(group_);
  return true;
}
