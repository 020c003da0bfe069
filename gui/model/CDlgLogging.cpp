/*
 * Edits one set of log options, filled in by the opener or, for the system log, read from the
 * store. The period number is what gets saved; the boxes only show it, with box n at periodBoxes[n
 * - 1]. OnOK checks the template but saves nothing, so SaveSystemLog is a separate step after it.
 */
#include "gui/model/CDlgLogging.h"

#include "gui/model/DialogPrompter.h"
#include "gui/model/FieldText.h"
#include "gui/model/StoreChange.h"
#include "platform/SiteFolders.h"
#include "store/CRegFuncSrvr.h"
#include "store/MachineRegistry.h"

namespace {

constexpr std::string_view kGlobal = "Global";

}  // namespace

void CDlgLogging::OnInitDialog() {
  if (fileTemplate.empty()) {
    fileTemplate = (platform::GetSiteFolders().data / kProposedTemplate).string();
  }
  // Period 2 gives the boxes 0, 1, 0; a period outside 1 to 3 leaves them all clear.
  for (int32_t box = 1; box <= kPeriods; ++box) periodBoxes[box - 1] = period == box ? 1 : 0;
}

void CDlgLogging::OnPeriod(int32_t clicked) {
  period = clicked;
  for (int32_t box = 1; box <= kPeriods; ++box) {
    if (box != clicked) periodBoxes[box - 1] = 0;
  }
}

bool CDlgLogging::OnOK(DialogPrompter& prompter) const {
  const std::string error =
      CheckFieldText("Log filename (include path)", fileTemplate, maxTemplateChars_);
  if (error.empty()) return true;
  prompter.Message(error);
  return false;
}

void CDlgLogging::LoadSystemLog(CRegFuncSrvr& store) {
  period = store.ReadInt(kGlobal, "Logo", 0);
  fileTemplate = store.ReadString(kGlobal, "Logos");
  localTime = store.ReadInt(kGlobal, "LogNoGMT", 0) != 0 ? 1 : 0;
  offerPerUser = false;
}

bool CDlgLogging::SaveSystemLog(CRegFuncSrvr& store, DialogPrompter& prompter) const {
  const bool saved = SaveStoreChange(
      store, prompter,
      [&] {
        return store.WriteInt(kGlobal, "Logo", period) &&
               store.WriteString(kGlobal, "Logos", fileTemplate) &&
               store.WriteInt(kGlobal, "LogNoGMT", localTime);
      },
      "The logging options could not be saved.");
  // Set only after a successful save; a failure of this write is ignored, because the options
  // themselves are already stored.
  if (saved) (void)WriteMachineDword(machine::kGlobal, machine::kReload, 1);
  return saved;
}
