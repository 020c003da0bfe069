#include "ssh/server/SftpServerEvents.h"

#include <chrono>
#include <thread>

#include "common/AppFlags.h"
#include "common/ExternalCommand.h"
#include "net/CUT_ERR.h"
#include "session/FileArea.h"
#include "ssh/server/CSSHDCom.h"
#include "ssh/server/CSSHUser.h"
#include "ssh/server/SftpDomainSettings.h"
#include "ssh/server/SftpStatus.h"
#include "store/NotificationMail.h"
#include "store/records/CSUser.h"

namespace ssh {

namespace {

constexpr int kLogErrors = 2;

bool IsUpload(const SftpTransfer& transfer) {
  return transfer.lastRequest == kFxpWrite;
}

}  // namespace

SftpSettings SftpSettingsOf(const SftpDomainSettings& domain, const CSUser& user) {
  SftpSettings settings;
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

int SftpServerEvents::RunPostTransferCommand(const SftpTransfer& transfer, std::string& result) {
  const bool upload = IsUpload(transfer);
  const std::string& own = upload ? user_.postUploadCommand : user_.postDownloadCommand;
  const std::string& command =
      !own.empty() ? own : (upload ? domain_.uploadCommand : domain_.downloadCommand);
  if (command.empty()) return -1;
  const int expected = !own.empty()
                           ? (upload ? user_.postUploadResult : user_.postDownloadResult)
                           : (upload ? domain_.uploadCommandResult : domain_.downloadCommandResult);
  AppFlags running;
  running.serversRunning.store(1);
  int exitCode = 0;
  const int timeout = session_.Server().GetSettings().idleTimeout;
  return ::RunPostTransferCommand(command, transfer.path, transfer.path, expected, result, exitCode,
                                  timeout, flags_ != nullptr ? *flags_ : running)
             ? 1
             : 0;
}

void SftpServerEvents::Notify(const SftpTransfer& transfer, const std::string& result) {
  const bool upload = IsUpload(transfer) || transfer.direction == 2;
  const int32_t own = upload ? user_.uploadNotification : user_.downloadNotification;
  const int32_t id =
      own != 0 ? own : (upload ? domain_.uploadNotification : domain_.downloadNotification);
  if (id == 0) return;
  int64_t size = transfer.bytes;
  if (upload) {
    session::DirEntry facts;
    size = area_.StatPath(transfer.path, facts) ? facts.size : 0;
  }
  std::string error;
  const int code =
      FireNotification(nullptr, store_, &user_, id, upload ? kNotifyUpload : kNotifyDownload,
                       session::FolderPart(transfer.path), transfer.path, size, true, &error,
                       result.empty() ? nullptr : &result);
  if (code == 0) return;
  Log(kLogErrors, std::string("Notify error - ") + CUT_ERR::GetErrorString(code));
  if (!error.empty()) Log(kLogErrors, error);
}

bool SftpServerEvents::Pause(int millis) {
  std::this_thread::sleep_for(std::chrono::milliseconds(millis));
  return session_.Server().IsRunning() && !session_.Kicked();
}

}  // namespace ssh
