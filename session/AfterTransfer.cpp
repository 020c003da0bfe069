/*
 * Settles which command and notification follow a transfer, then carries them out. StepsFor lays
 * the user's own settings over the domain's, and AfterTransfer runs the result. The command comes
 * first because its result text and the file name it may have changed go into the notification.
 */
#include "session/AfterTransfer.h"

#include "common/AppFlags.h"
#include "common/ExternalCommand.h"
#include "net/CUT_ERR.h"
#include "records/CSUser.h"
#include "store/NotificationMail.h"

namespace session {

// The expected result changes only together with the command: a user with result 3 but no command
// keeps the domain's command and the domain's result. A user notification of 0 means not set, so
// it cannot switch off the domain's.
AfterTransferSteps StepsFor(const CSUser& user, const AfterTransferSteps& defaults, bool upload) {
  AfterTransferSteps steps = defaults;
  const std::string& command = upload ? user.postUploadCommand : user.postDownloadCommand;
  if (!command.empty()) {
    steps.command = command;
    steps.expectedResult = upload ? user.postUploadResult : user.postDownloadResult;
  }
  const int32_t notification = upload ? user.uploadNotification : user.downloadNotification;
  if (notification != 0) steps.notification = notification;
  return steps;
}

AfterTransferResult AfterTransfer(const AfterTransferPlace& place, const AfterTransferSteps& steps,
                                  const TransferDone& done) {
  AfterTransferResult result;
  const auto log = [&place](const std::string& line) {
    // Calling an empty std::function would throw, so a place without a logger drops the lines.
    if (place.logError) place.logError(line);
  };
  if (done.commandDue && done.success && !steps.command.empty()) {
    result.commandRan = true;
    // Stands in for the process's flags when the place gives none, marked as running so that the
    // command is waited for.
    AppFlags running;
    running.serversRunning.store(1);
    int exitCode = 0;
    result.commandFailed = !RunPostTransferCommand(
        steps.command, done.path, done.second, steps.expectedResult, result.message, exitCode,
        place.timeoutSeconds, place.flags != nullptr ? *place.flags : running);
  }
  if (steps.notification >= 1) {
    // Depends on the command having run, not on its success, so a failed command still switches to
    // the later path.
    const bool namedAfterCommand = result.commandRan && !done.pathAfterCommand.empty();
    std::string error;
    const int code =
        FireNotification(place.logWindow, place.store, &place.user, steps.notification,
                         done.upload ? kNotifyUpload : kNotifyDownload,
                         done.folder.empty() ? done.second : done.folder,
                         namedAfterCommand ? done.pathAfterCommand : done.path, done.size,
                         done.success, &error, result.commandRan ? &result.message : nullptr);
    // A failed notification is only logged; the result does not show it.
    if (code != 0) {
      log(std::string("Notify error - ") + CUT_ERR::GetErrorString(code));
      if (!error.empty()) log(error);
    }
  }
  if (result.commandFailed) log(result.message);
  return result;
}

}  // namespace session
