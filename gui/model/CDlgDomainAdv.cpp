/*
 * Moves a domain's post-transfer commands, expected return codes and notification ids between the
 * record and the values a dialog edits. Load fills the members, and OnInitDialog looks up
 * descriptions for the ids it finds there, so it has to run after Load. The choose and pick
 * handlers change the dialog's members alone, and the record sees nothing until Store. Store
 * reports no errors, so Check should have returned empty text first.
 */
#include "gui/model/CDlgDomainAdv.h"

#include "gui/model/CDlgDomainFields.h"
#include "gui/model/DialogPrompter.h"
#include "records/CSDomain.h"
#include "records/CSNotification.h"
#include "store/CRegFuncSrvr.h"

namespace {

constexpr std::string_view kProgramFilter = "Executable file (*)";

// Id 0 stands for no notification and skips the store lookup.
std::string Description(CRegFuncSrvr& store, int32_t id) {
  CSNotification notification;
  notification.id = id;
  return id != 0 && store.LoadNotification(notification) ? notification.description : "none";
}

// A cancelled choice keeps the typed command. A chosen file replaces the whole text, including
// arguments typed after the program.
void ChooseProgram(DialogPrompter& prompter, std::string& command) {
  if (std::optional<std::string> file = prompter.ChooseFile(kProgramFilter)) command = *file;
}

// The id and its description change together or not at all: an unset picker or a cancelled pick
// returns before either is touched. A pick of 0 is a real choice that removes the notification and
// shows "none".
void Pick(CRegFuncSrvr& store, const CDlgDomainAdv::NotificationPicker& picker, int32_t& id,
          std::string& description) {
  if (!picker) return;
  const std::optional<int32_t> chosen = picker();
  if (!chosen) return;
  id = *chosen;
  description = Description(store, id);
}

}  // namespace

void CDlgDomainAdv::Load(const CSDomain& domain) {
  uploadCommand = domain.postUploadCommand;
  downloadCommand = domain.postDownloadCommand;
  uploadResult = BoxText(domain.uploadCommandResult);
  downloadResult = BoxText(domain.downloadCommandResult);
  uploadNotification = domain.uploadNotification;
  downloadNotification = domain.downloadNotification;
}

void CDlgDomainAdv::Store(CSDomain& domain) const {
  domain.SetPostUploadCommand(uploadCommand);
  domain.SetPostDownloadCommand(downloadCommand);
  // An empty box is stored as return code 0, and so is text that does not parse.
  domain.uploadCommandResult = BoxNumber(uploadResult);
  domain.downloadCommandResult = BoxNumber(downloadResult);
  domain.uploadNotification = uploadNotification;
  domain.downloadNotification = downloadNotification;
}

void CDlgDomainAdv::OnInitDialog(CRegFuncSrvr& store) {
  uploadDescription = Description(store, uploadNotification);
  downloadDescription = Description(store, downloadNotification);
}

std::string CDlgDomainAdv::Check() const {
  for (const auto& [field, text] : {std::pair{"Post upload return code", &uploadResult},
                                    std::pair{"Post download return code", &downloadResult}}) {
    // Negative codes are let through down to INT32_MIN, which the value -111 (any code) needs.
    // Both codes are checked before the command lengths, so a bad code is reported first.
    if (std::string error = CheckNumberBox(field, *text, kMinReturnCode, kMaxBoxNumber, true);
        !error.empty())
      return error;
  }
  return CheckTexts({{"Post upload command", uploadCommand, kMaxCommandChars},
                     {"Post download command", downloadCommand, kMaxCommandChars}});
}

void CDlgDomainAdv::OnChooseUploadCommand(DialogPrompter& prompter) {
  ChooseProgram(prompter, uploadCommand);
}

void CDlgDomainAdv::OnChooseDownloadCommand(DialogPrompter& prompter) {
  ChooseProgram(prompter, downloadCommand);
}

void CDlgDomainAdv::OnPickUploadNotification(CRegFuncSrvr& store,
                                             const NotificationPicker& picker) {
  Pick(store, picker, uploadNotification, uploadDescription);
}

void CDlgDomainAdv::OnPickDownloadNotification(CRegFuncSrvr& store,
                                               const NotificationPicker& picker) {
  Pick(store, picker, downloadNotification, downloadDescription);
}
