#pragma once

#include <chrono>
#include <functional>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/AddressFailures.h"
#include "common/LogSink.h"
#include "ftp/FtpDomainStart.h"
#include "records/CSDomain.h"
#include "records/CSUser.h"
#include "store/CRegFuncSrvr.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/SmtpPeers.h"
#include "tests/support/TempHome.h"
#include "web/WebServer.h"

namespace kest::test::ftp {

// Puts a certificate for "localhost" into the machine store "MY" of the site in KEST_HOME.
void InstallCertificate();

// The FTP and web servers of a started domain.
struct SiteServers {
  std::unique_ptr<CUT_FTPServer> ftp;
  std::unique_ptr<::web::WebServer> web;
  // A listener could not be opened; the server stays in its place for a later retry.
  bool listenFailed = false;
};

// One domain of a fresh site (own KEST_HOME), with a root folder, a TLS certificate for
// "localhost" and automatic bans and the per-address limit switched off; started through the
// domain-start code on 127.0.0.1 with a port the system chooses.
class FtpSite {
public:
  static constexpr uint32_t kDomainId = 1;

  // `config`: what config.dat holds before the store opens it (e.g. "[Global]\r\ndbgperms=1\r\n");
  // empty: no file.
  explicit FtpSite(std::string_view config = {});
  ~FtpSite();

  // The domain record saved and started by Start(); change it before.
  CSDomain& Domain() { return domain_; }
  // A store user of the domain; `home` empty: none. Returns the id.
  int AddUser(const std::string& name, const std::string& password, const std::string& home,
              bool locked = true, const std::vector<std::string>& permissions = {});
  // Changes a stored user in place.
  void UpdateUser(int id, const std::function<void(CSUser&)>& change);
  [[nodiscard]] CSUser LoadUser(int id);

  // The time a web request's whole head may take (before Start).
  void SetWebHeadTime(std::chrono::milliseconds time) { webHeadTime_ = time; }
  void Start();
  // Deletes the servers (the stop of the domain).
  void Stop();
  // Starts the servers of a copy of the started domain on its FTP port, `Clash()`, apart from
  // the site's own: their bind fails while the site runs.
  [[nodiscard]] SiteServers StartClash();
  [[nodiscard]] CSDomain Clash() const;
  [[nodiscard]] int Port() const { return port_; }
  [[nodiscard]] int WebPort() const { return webPort_; }
  [[nodiscard]] CUT_FTPServer* Server() { return servers_.ftp.get(); }
  [[nodiscard]] SiteServers& Servers() { return servers_; }
  [[nodiscard]] const std::filesystem::path& Root() const { return root_; }
  [[nodiscard]] const std::filesystem::path& HomePath() const { return home_.path(); }
  [[nodiscard]] CRegFuncSrvr& Store() { return *store_; }
  [[nodiscard]] AddressFailures& Failures() { return failures_; }
  // Every server log line so far (the servers' log window).
  [[nodiscard]] const std::vector<std::string>& LogLines();
  // True when a log line holding `text` arrives within the time.
  [[nodiscard]] bool WaitForLog(std::string_view text,
                                std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
  TempHome home_;
  std::filesystem::path root_;
  std::unique_ptr<CRegFuncSrvr> store_;
  AddressFailures failures_;
  CSDomain domain_;
  SiteServers servers_;
  int port_ = 0;
  int webPort_ = 0;
  int nextUserId_ = 100;
  std::chrono::milliseconds webHeadTime_ = ::web::WebRequest::kHeadTime;
  LogSink log_;
  std::vector<std::string> logLines_;
};

// Gives the user one-time codes, mailed in the clear through `mailServer` (a "plain" mode
// smtp_server.py) by notification target 7.
void MailOneTimeCodes(FtpSite& site, int userId, const mail::ScriptPeer& mailServer);
// The one-time code of the next mail the server received; empty when none came in time.

// A plain FTP control connection for reply-exact tests.
class FtpControl {
public:
  // Connects to 127.0.0.1:port, from `source` when given (e.g. "127.0.0.2").
  explicit FtpControl(int port, const std::string& source = {});
  ~FtpControl();
  FtpControl(const FtpControl&) = delete;
  FtpControl& operator=(const FtpControl&) = delete;
  FtpControl(FtpControl&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)), pending_(std::move(other.pending_)) {}

  [[nodiscard]] bool Connected() const { return fd_ >= 0; }
  void SendRaw(std::string_view bytes);
  void Send(std::string_view line) { SendRaw(std::string(line) + "\r\n"); }
  // One whole reply (all lines of a multi-line reply, with their CR LF); "" when none came in
  // time or the connection closed.
  std::string ReadReply(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  std::string Command(std::string_view line) {
    Send(line);
    return ReadReply();
  }
  // True when the server closes the connection within the time (what arrives is dropped).
  bool WaitClosed(std::chrono::milliseconds timeout);
  // USER and PASS; the reply to PASS.
  std::string Login(const std::string& user, const std::string& password);

private:
  bool ReadLine(std::string& line, std::chrono::steady_clock::time_point deadline);

  int fd_ = -1;
  std::string pending_;
};

// Runs the Python client script with the interpreter that has the standard library.
ProgramRun RunPythonClient(const std::vector<std::string>& args,
                           std::chrono::milliseconds timeout = std::chrono::seconds(60));

}  // namespace kest::test::ftp
