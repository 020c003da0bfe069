#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class AddressFailures;
struct AppFlags;
class CRegFuncSrvr;
class CUT_WSServer;
class LogSink;
struct CSDomain;

namespace session {

class DomainListener;

// What the application gives every domain start.
struct DomainStartContext {
  CRegFuncSrvr* store = nullptr;
  AddressFailures* failures = nullptr;
  // Receives the servers' log lines; given to a server only while the system log is on, unless
  // `logWindowNeedsSystemLog` is cleared.
  LogSink* logWindow = nullptr;
  bool logWindowNeedsSystemLog = true;
  // The log window writes what it receives to the system log (the service's window).
  bool logWindowWritesSystemLog = false;
  // The version shown in the greeting.
  std::string serverIdentText;
  // The application's flags, given to every server before it accepts connections.
  const AppFlags* appFlags = nullptr;
  // The main window's start: the start's lines go here (with the domain number) instead of the
  // system log, each server's domain log is set up before its listeners open, and a listener
  // failure goes here, to the system log and to the domain's activity log.
  std::function<void(long domain, std::string_view line)> windowLog;
};

// A listener a domain start made. `listenFailed`: a listener could not be opened; the server
// stays for a later retry.
template <class Server>
struct StartedListener {
  std::unique_ptr<Server> server;
  bool listenFailed = false;
};

// "Starting domain - name (#n)...", to the window's log or the system log.
void LogDomainStart(const CSDomain& domain, const DomainStartContext& context);

// A domain that runs SSH on port 22 with no SSH port of its own ("D6" 22, "DSSHP" 0, from before
// SSH had its own port) gets SSH on 22 and FTP on 21.
void ApplyLegacyPorts(CSDomain& domain);

// The domain's settings every listener takes, in the order of domain start: before the
// listeners open and after.
void ConfigureListenerBeforeBind(DomainListener& server, const CSDomain& domain);
void ConfigureListenerAfterBind(DomainListener& server, const CSDomain& domain,
                                const DomainStartContext& context);

// Binds the listeners of a configured server: `port` on every address of "D2". 0 or the result
// code; failures are logged with the domain number.
[[nodiscard]] int BindDomainListener(DomainListener& server, const CSDomain& domain, int port,
                                     CRegFuncSrvr& store);
// The same at domain start: with the main window's start the domain log is set up first and a
// failure also goes to the window and to the domain's activity log.
[[nodiscard]] int OpenDomainListener(DomainListener& server, const CSDomain& domain, int port,
                                     const DomainStartContext& context);
// The lines that tell why binding failed with `result` (none for 0): the result's text, then the
// server's last error text when it has one.
[[nodiscard]] std::vector<std::string> ListenFailureLines(CUT_WSServer& server, int result);

}  // namespace session
