/*
 * Ties the SFTP engine's events to one SSH session. Logging, actions and transfer states are
 * passed straight to the session object, while the end of a transfer is turned into the command
 * and notification steps chosen from the user's and the domain's settings. It holds references
 * only and keeps no state of its own between calls.
 */
#include "ssh/server/SftpServerEvents.h"

#include <chrono>
#include <thread>

#include "records/CSUser.h"
#include "session/AfterTransfer.h"
#include "session/FileArea.h"
#include "ssh/server/CSSHDCom.h"
#include "ssh/server/CSSHUser.h"
#include "ssh/server/SftpDomainSettings.h"
#include "ssh/server/SftpStatus.h"

namespace ssh {

namespace {

constexpr int kLogErrors = 2;
constexpr int kDirectionUpload = 2;

bool IsUpload(const SftpTransfer& transfer) {
  // Goes by the last request on the handle, not by how the file was opened.
  return transfer.lastRequest == kFxpWrite;
}

}  // namespace

SftpSettings SftpSettingsOf(const SftpDomainSettings& domain, const CSUser& user) {
  SftpSettings settings;
  // Version 4 needs the consent of both: the domain's switch and a user value above 0.
  settings.allowVersion4 = domain.allowVersion4 && user.sftpV4 > 0;
  settings.existsStatus = domain.existsStatus;
  settings.showHidden = domain.showHidden;
  settings.allowLinks = domain.allowLinks;
  settings.listingLimit = domain.listingLimit;
  settings.downloadLimit = user.downloadSpeed;
  settings.openRetries = domain.openRetries;
  return settings;
}

SftpServerEvents::SftpServerEvents(CSSHUser& session, CRegFuncSrvr& store,
                                   const SftpDomainSettings& domain, const CSUser& user,
                                   const session::FileArea& area, const AppFlags* flags)
    : session_(session), store_(store), domain_(domain), user_(user), area_(area), flags_(flags) {}

void SftpServerEvents::Log(int level, const std::string& text) {
  session_.SessionLog(level, text);
}

void SftpServerEvents::SetAction(int action) {
  session_.SetCurrentAction(static_cast<SessionAction>(action));
}

void SftpServerEvents::TransferAllowed(bool upload) {
  session_.TransferBegins(upload);
}

void SftpServerEvents::TransferRefused() {
  session_.TransferRefused();
}

void SftpServerEvents::TransferEnded(bool leftData) {
  session_.TransferEnded(leftData);
}

void SftpServerEvents::DataMoved() {
  session_.NoteTransfer(std::chrono::steady_clock::now());
}

session::AfterTransferSteps SftpServerEvents::StepsOf(bool upload) const {
  session::AfterTransferSteps defaults;
  // The domain's values for the direction are only the fallback handed to StepsFor together with
  // the user.
  defaults.command = upload ? domain_.uploadCommand : domain_.downloadCommand;
  defaults.expectedResult = upload ? domain_.uploadCommandResult : domain_.downloadCommandResult;
  defaults.notification = upload ? domain_.uploadNotification : domain_.downloadNotification;
  return session::StepsFor(user_, defaults, upload);
}

bool SftpServerEvents::AfterTransfer(const SftpTransfer& transfer, bool commandDue) {
  // The command follows the last request; the notification also the direction of the open.
  const bool wrote = IsUpload(transfer);
  // The two can differ: a file opened for upload (direction 2) whose last request was not a WRITE
  // gets the upload notification but the download command.
  const bool upload = wrote || transfer.direction == kDirectionUpload;
  session::AfterTransferSteps steps = StepsOf(upload);
  const session::AfterTransferSteps command = StepsOf(wrote);
  // Command and expected result are replaced as a pair, since the result is what that very command
  // is checked against; the notification stays that of `upload`.
  steps.command = command.command;
  steps.expectedResult = command.expectedResult;
  session::TransferDone done;
  done.upload = upload;
  done.path = transfer.path;
  done.second = transfer.path;
  done.folder = session::FolderPart(transfer.path);
  done.size = transfer.bytes;
  if (upload) {
    session::DirEntry facts;
    // An upload reports the size of the file on disk, because the handle may have moved only a
    // part of it, as when an upload is resumed; 0 when the file cannot be examined. A download
    // keeps the bytes transferred.
    done.size = area_.StatPath(transfer.path, facts) ? facts.size : 0;
  }
  done.commandDue = commandDue;
  const session::AfterTransferPlace place{
      store_,
      user_,
      nullptr,
      flags_,
      session_.Server().GetSettings().idleTimeout,
      [this](const std::string& line) { Log(kLogErrors, line); }};
  return !session::AfterTransfer(place, steps, done).commandFailed;
}

bool SftpServerEvents::Pause(int millis) {
  std::this_thread::sleep_for(std::chrono::milliseconds(millis));
  // Tested after the sleep, so a server stop or a kick that came during the pause is already
  // answered with false by this call.
  return session_.Server().IsRunning() && !session_.Kicked();
}

}  // namespace ssh
