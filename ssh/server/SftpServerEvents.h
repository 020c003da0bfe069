#pragma once

#include <string>

#include "session/AfterTransfer.h"
#include "ssh/server/SftpEvents.h"
#include "ssh/server/SftpSession.h"

struct AppFlags;
class CRegFuncSrvr;
class CSUser;

namespace session {
class FileArea;
}

namespace ssh {

class CSSHUser;
struct SftpDomainSettings;

// The settings of one user's SFTP channel: the domain's, with the user's "sftpv4" and "MxDL".
[[nodiscard]] SftpSettings SftpSettingsOf(const SftpDomainSettings& domain, const CSUser& user);

// The SFTP events of one session of a domain's SSH server: log lines through the session log,
// the session's current action, the post-transfer commands and notifications of the user or
// else the domain, and pauses that end once the server or the session stops.
class SftpServerEvents final : public SftpEvents {
public:
  // All arguments outlive the events; `flags` may be null (commands are then waited for as
  // long as their time limit allows).
  SftpServerEvents(CSSHUser& session, CRegFuncSrvr& store, const SftpDomainSettings& domain,
                   const CSUser& user, const session::FileArea& area, const AppFlags* flags);

  void Log(int level, const std::string& text) override;
  void SetAction(int action) override;
  void TransferAllowed(bool upload) override;
  void TransferRefused() override;
  void TransferEnded(bool leftData) override;
  void DataMoved() override;
  bool AfterTransfer(const SftpTransfer& transfer, bool commandDue) override;
  [[nodiscard]] bool Pause(int millis) override;

private:
  // The user's steps after a transfer of the direction, else the domain's.
  [[nodiscard]] session::AfterTransferSteps StepsOf(bool upload) const;

  CSSHUser& session_;
  CRegFuncSrvr& store_;
  const SftpDomainSettings& domain_;
  const CSUser& user_;
  const session::FileArea& area_;
  const AppFlags* flags_;
};

}  // namespace ssh
