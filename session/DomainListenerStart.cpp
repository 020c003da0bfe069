/*
 * Turns a stored domain record into a running listener, in steps the caller must keep in order.
 * Port corrections and the settings the listening socket needs come before the bind; login rules,
 * TLS versions, access rules and log window follow after it. A DomainStartContext says where
 * messages go: with a windowLog callback the domain's activity log is opened before the bind, so
 * that bind failures reach it, and without one it is opened afterwards.
 */
#include "session/DomainListenerStart.h"

#include <cstdio>

#include "common/CActivityLog.h"
#include "net/CUT_ERR.h"
#include "records/CSDomain.h"
#include "session/DomainListener.h"
#include "store/AccessRules.h"
#include "store/CRegFuncSrvr.h"

namespace session {

namespace {

constexpr int kLegacySshPort = 22;
constexpr int kFtpPort = 21;
constexpr int kUnusedBindValue = 23;
constexpr size_t kMaxDomainName = 99;

// The number is taken only when it is not 0.
void TakeNonZero(int& field, int value) {
  if (value != 0) field = value;
}

}  // namespace

void LogDomainStart(const CSDomain& domain, const DomainStartContext& context) {
  const long number = static_cast<long>(domain.id);
  char line[160];
  // The buffer holds 159 characters, so a very long name pushes the number off the end of the
  // line.
  std::snprintf(line, sizeof line, "Starting domain - %s (#%ld)...", domain.name.c_str(), number);
  if (context.windowLog) {
    context.windowLog(number, line);
  } else {
    context.store->WriteServerLog(number, line);
  }
}

// Moves a record that has SSH on but keeps its port in the FTP field: ftpPort 22 with sshPort 0
// becomes sshPort 22 and ftpPort 21. A second call changes nothing, since sshPort is then set. The
// ports must be read for binding after this.
void ApplyLegacyPorts(CSDomain& domain) {
  if (domain.sshOn == 0 || domain.ftpPort != kLegacySshPort || domain.sshPort != 0) return;
  domain.sshPort = kLegacySshPort;
  domain.ftpPort = kFtpPort;
}

// A base folder that SetRootFolder refuses, empty or over-long, leaves the root the listener
// already had.
void ConfigureListenerBeforeBind(DomainListener& server, const CSDomain& domain) {
  (void)server.SetRootFolder(domain.baseFolder);
  server.SetKeepBindAddress(domain.resolveAddress != 0);
  // Longer names are cut to their first 99 bytes.
  server.SetDomain(static_cast<int>(domain.id),
                   std::string_view(domain.name).substr(0, kMaxDomainName));
  server.SetBindAddress(domain.address);
  server.SetBindAllIPv4(domain.ipv4Only != 0);
  (void)server.SetConnectionLimit(domain.connectionLimit);
  server.SetPerAddressLimit(domain.perAddressLimit);
  // A stored 0 gives sessions without an idle time-out.
  server.SetIdleTimeout(domain.idleTimeout);
  server.SetListenBacklog(domain.listenBacklog);
}

int BindDomainListener(DomainListener& server, const CSDomain& domain, int port,
                       CRegFuncSrvr& store) {
  // The port must lie within 0 to 65535, because the cast drops higher bits: 70000 would become
  // 4464.
  const int result = server.BindListeners(static_cast<uint16_t>(port), domain.listenBacklog,
                                          kUnusedBindValue, domain.address.c_str());
  // On success the list is empty and nothing is logged.
  for (const std::string& line : ListenFailureLines(server, result))
    store.WriteServerLog(static_cast<long>(domain.id), line);
  return result;
}

int OpenDomainListener(DomainListener& server, const CSDomain& domain, int port,
                       const DomainStartContext& context) {
  // Opened before the bind so that the failure lines below find the activity log ready.
  // ConfigureListenerAfterBind opens it in the opposite case, so one start sets it up once.
  if (context.windowLog) server.SetupDomainLog(domain.activityLogOn != 0);
  const int result = BindDomainListener(server, domain, port, *context.store);
  // BindDomainListener has already written the failure to the system log; this adds the window and
  // the activity log.
  if (context.windowLog) {
    for (const std::string& failure : ListenFailureLines(server, result)) {
      context.windowLog(static_cast<long>(domain.id), failure);
      server.ActivityLog().Write(kLogStatus, failure);
    }
  }
  return result;
}

// The general text for the code comes first, then the listener's own detail when it has one, so a
// failure gives one or two lines.
std::vector<std::string> ListenFailureLines(CUT_WSServer& server, int result) {
  if (result == CUT_ERR::kSuccess) return {};
  std::vector<std::string> lines{CUT_ERR::GetErrorString(result)};
  if (std::optional<std::string> detail = server.LastErrorText())
    lines.push_back(std::move(*detail));
  return lines;
}

void ConfigureListenerAfterBind(DomainListener& server, const CSDomain& domain,
                                const DomainStartContext& context) {
  CRegFuncSrvr& store = *context.store;
  ListenerSettings& settings = server.MutableListenerSettings();
  session::LoginSettings& login = server.MutableLoginSettings();
  login.autoBansOff = domain.autoBansOff != 0;
  login.banSeconds = domain.banSeconds;
  login.failuresBeforeBan = domain.failuresBeforeBan;
  server.SetReverseLookupRequired(store.ReadInt("Global", "revlkup", 0) != 0);
  login.userNameCaseIgnored = domain.userNameCaseIgnored != 0;
  login.passwordLevel = domain.passwordLevel;
  // A stored 0 leaves the value the login settings already hold.
  TakeNonZero(login.otpComplexity, domain.otpComplexity);
  TakeNonZero(login.otpLength, domain.otpLength);
  server.SetCertificateSubject(domain.certificate);
  // The window is withheld in one case: the context ties it to the system log and that log is off.
  // WriteLog then works without a window.
  const bool giveWindow = !context.logWindowNeedsSystemLog || store.SystemLogOn();
  server.SetLogWindow(giveWindow ? context.logWindow : nullptr);
  settings.logWindowWritesSystemLog = context.logWindowWritesSystemLog;
  if (!context.windowLog) server.SetupDomainLog(domain.activityLogOn != 0);
  server.SetAppFlags(context.appFlags);
  (void)LoadAccessRules(store, server.AccessList());
  (void)store.LoadVirtualPaths(server.VirtualFolders(), domain.id);
  // Both flags come before ApplyTlsVersionSwitches, which reads refuseSsl3 to decide on the SSL
  // 3.0 bit.
  settings.refuseSsl2 = domain.refuseSsl2 != 0;
  settings.refuseSsl3 = domain.refuseSsl3 != 0;
  // The system's choice of versions unless the domain switches versions on: SSL 3.0 does not
  // exist here, and TLS 1.0 alone would shut out every current client.
  server.SetProtocolMask(0);
  // The 0 set just above is what a combination without its own mask, such as all switches off,
  // starts from.
  server.ApplyTlsVersionSwitches(domain.tls10 != 0, domain.tls11 != 0, domain.tls12 != 0,
                                 domain.tls13 != 0);
  // Sessions copy this in StartSession, so it has to be in place before they start.
  settings.charsetMode = domain.charsetMode;
  login.directoryLogins = domain.directoryLogins != 0;
  login.windowsLogins = domain.windowsLogins != 0;
  server.SetDirectoryServer(domain.directoryServer);
  server.SetDirectoryPath(domain.directoryPath);
  login.templateUser = domain.templateUser;
  login.createHomeFolders = domain.homeFromUserName != 0;
  login.keepDomainFolders = domain.keepDomainFolders != 0;
}

}  // namespace session
