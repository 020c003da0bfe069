/*
 * Carries the transfer commands, their expected results and the notification ids between record
 * and page. Check and Save parse the result texts with the same limits, so after a passed Check
 * the fallback to 0 in Save is not used.
 */
#include "gui/model/CUserPropsScript.h"

#include <climits>

#include "gui/model/FieldText.h"
#include "gui/model/NotificationName.h"
#include "records/CSUser.h"

void CUserPropsScript::Load(CRegFuncSrvr& store, const CSUser& user) {
  uploadCommand = user.postUploadCommand;
  uploadResult = std::to_string(user.postUploadResult);
  downloadCommand = user.postDownloadCommand;
  downloadResult = std::to_string(user.postDownloadResult);
  uploadNotification = user.uploadNotification;
  downloadNotification = user.downloadNotification;
  // The names are looked up for display only. Save writes the ids, and changing an id later does
  // not refresh its name here.
  uploadNotificationName = NotificationName(store, uploadNotification);
  downloadNotificationName = NotificationName(store, downloadNotification);
}

std::string CUserPropsScript::Check() const {
  // The pairs hold pointers, so the command texts are not copied into the list.
  for (const auto& [label, text] : {std::pair{"Post upload command", &uploadCommand},
                                    std::pair{"Post download command", &downloadCommand}}) {
    if (std::string error = CheckFieldText(label, *text, kMaxCommandChars); !error.empty())
      return error;
  }
  for (const auto& [label, text] :
       {std::pair{"return code", &uploadResult}, std::pair{"return code", &downloadResult}}) {
    // A minus sign must be allowed, because -111 stands for any result.
    if (!ParseNumberText(*text, true, INT32_MIN, INT32_MAX)) return NumberMessage(label);
  }
  return {};
}

void CUserPropsScript::Save(CSUser& user) const {
  user.SetPostUploadCommand(uploadCommand);
  user.postUploadResult =
      static_cast<int32_t>(ParseNumberText(uploadResult, true, INT32_MIN, INT32_MAX).value_or(0));
  user.SetPostDownloadCommand(downloadCommand);
  user.postDownloadResult =
      static_cast<int32_t>(ParseNumberText(downloadResult, true, INT32_MIN, INT32_MAX).value_or(0));
  user.uploadNotification = uploadNotification;
  user.downloadNotification = downloadNotification;
}
