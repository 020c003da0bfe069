#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "ssh/server/DomainSshServer.h"

class AddressFailures;
class CRegFuncSrvr;
class LogSink;
struct AppFlags;
struct CSDomain;

namespace ssh {

// What the application gives a domain's SSH start.
struct SshDomainStartContext {
  CRegFuncSrvr* store = nullptr;
  AddressFailures* failures = nullptr;
  // Where host keys that cannot be loaded are looked for and made.
  std::filesystem::path keyFolder;
  // The window that receives the server's log lines, as for the domain's other servers: given
  // only while the system log is on unless `logWindowNeedsSystemLog` is cleared;
  // `logWindowWritesSystemLog` when it writes them to the system log itself.
  LogSink* logWindow = nullptr;
  bool logWindowNeedsSystemLog = true;
  bool logWindowWritesSystemLog = false;
  // The application's flags and its SFTP status for a target that exists ("sftpfe").
  const AppFlags* appFlags = nullptr;
  uint32_t sftpExistsStatus = 4;
};

// The SSH server of a running domain.
struct DomainSshStart {
  std::unique_ptr<DomainSshServer> server;
  // A listener could not be opened: the server keeps its place, and Start opens the missing
  // listeners on a retry.
  bool listenFailed = false;
};

// Builds the SSH server a domain record asks for ("DG"), with the domain's settings, access rules
// and host keys, and starts it. No server when "DG" is off.
[[nodiscard]] DomainSshStart StartDomainSshServer(const CSDomain& domain,
                                                  const SshDomainStartContext& context);

// Starts a server whose listeners failed again: 0 when every listener is open now. A failure is
// logged; the caller logs the attempt.
int RetryDomainSshListen(DomainSshServer& server, const CSDomain& domain);

}  // namespace ssh
