/*
 * Copies a group's name and description into editable members and back; Check returns the first
 * field's error, or an empty text, and Save does not call it.
 */
#include "gui/model/CGroupPropsGeneral.h"

#include "gui/model/FieldText.h"
#include "records/CSGroup.h"

void CGroupPropsGeneral::Load(const CSGroup& group) {
  name = group.name;
  description = group.description;
}

std::string CGroupPropsGeneral::Check() const {
  if (std::string error = CheckFieldText("Group Name", name, kMaxTextChars); !error.empty())
    return error;
  return CheckFieldText("Description", description, kMaxTextChars);
}

void CGroupPropsGeneral::Save(CSGroup& group) const {
  group.SetName(name);
  group.SetDescription(description);
}
