#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ftp/CUT_FTPServer.h"

class AddressFailures;
struct AppFlags;
class CRegFuncSrvr;
class LogSink;
struct CSDomain;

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
  // The time the whole head of a web request may take to arrive.
  std::chrono::milliseconds webHeadTime = web::WebRequest::kHeadTime;
};

// The FTP and web servers of one running domain, in the places of its domain slot.
struct DomainFtpServers {
  std::unique_ptr<CUT_FTPServer> ftp;
  std::unique_ptr<CUT_FTPServer> web;
  // A listener could not be opened; the server stays in its place for a later retry.
  bool listenFailed = false;
};

// Builds, configures, binds and starts the FTP server and the web server a domain record asks
// for ("DFTP" switches FTP off, "DHS" the web interface on), logging the start to the system log.
// The record is taken as a copy: the legacy port rule changes it in memory only.
[[nodiscard]] DomainFtpServers StartDomainFtpServers(CSDomain domain,
                                                     const DomainStartContext& context);

// A domain that runs SSH on port 22 with no SSH port of its own ("D6" 22, "DSSHP" 0, from before
// SSH had its own port) gets SSH on 22 and FTP on 21.
void ApplyLegacyPorts(CSDomain& domain);

// Applies the domain's settings to one server, in the order of domain start, before and after
// the listener binding. `webServer` marks the web interface's server.
void ConfigureFtpServerBeforeBind(CUT_FTPServer& server, const CSDomain& domain, bool webServer);
void ConfigureFtpServerAfterBind(CUT_FTPServer& server, const CSDomain& domain, bool webServer,
                                 const DomainStartContext& context);

// Binds the listeners of a configured server: the port "D6" ("DHSP" for the web server) on
// every address of "D2". 0 or the result code; failures are logged with the domain number.
[[nodiscard]] int BindFtpServerListeners(CUT_FTPServer& server, const CSDomain& domain,
                                         bool webServer, CRegFuncSrvr& store);
// The lines that tell why binding failed with `result` (none for 0): the result's text, then the
// server's last error text when it has one.
[[nodiscard]] std::vector<std::string> ListenFailureLines(CUT_FTPServer& server, int result);
