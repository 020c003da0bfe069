/*
 * Copies the log path and the listing flag between record and page; only the path, being free
 * text, needs a check.
 */
#include "gui/model/CUserPropsMisc.h"

#include "gui/model/FieldText.h"
#include "records/CSUser.h"

void CUserPropsMisc::Load(const CSUser& user) {
  userLog = user.userLog;
  legacyListing = user.legacyListing;
}

std::string CUserPropsMisc::Check() const {
  return CheckFieldText("User log", userLog, kMaxPathChars);
}

void CUserPropsMisc::Save(CSUser& user) const {
  user.SetUserLogPath(userLog);
  user.legacyListing = legacyListing;
}
