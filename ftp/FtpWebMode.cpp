/*
 * Lets web request code work on an FTP session without knowing its type, by passing each call
 * straight on. Login, user, file area, text conversion and session events go to the session;
 * settings, listing templates, the server log and the store go to that session's server. No state
 * is kept here, so every answer is what the session or server gives at the moment of the call.
 */
#include "ftp/FtpWebMode.h"

#include <utility>

#include "ftp/CUT_FTPServer.h"
#include "ftp/CUT_FTPThread.h"
#include "session/LoginStep.h"

namespace ftp {

// The server is taken from the session once, by dereferencing its pointer, so the session must
// already have a server when this object is made. A server set on the session later would not be
// seen here.
FtpWebMode::FtpWebMode(CUT_FTPThread& session) : session_(session), server_(*session.FtpServer()) {}

CUT_WSThread& FtpWebMode::Socket() {
  return session_;
}

session::LoginResult FtpWebMode::RunLoginStep(std::string_view name, std::string_view password,
                                              session::SessionUser& user, bool counted,
                                              bool unchecked) {
  return session_.RunLoginStep(name, password, user, counted, unchecked);
}

void FtpWebMode::TakeSessionUser(const session::SessionUser& user) {
  session_.TakeSessionUser(user);
}

void FtpWebMode::MarkLoggedIn() {
  session_.MarkLoggedIn();
}

const CSUser& FtpWebMode::User() const {
  return session_.User();
}

session::FileArea& FtpWebMode::Area() {
  return session_.Area();
}

const session::FileArea& FtpWebMode::Area() const {
  return session_.Area();
}

void FtpWebMode::SetUserName(std::string name) {
  session_.SetUserName(std::move(name));
}

void FtpWebMode::SetCommandLine(std::string line) {
  session_.SetCommandLine(std::move(line));
}

int FtpWebMode::LogSessionEvent(int level, std::string_view text) {
  return session_.LogSessionEvent(level, text);
}

void FtpWebMode::NoteTransfer() {
  session_.NoteTransfer();
}

void FtpWebMode::Pause(int milliseconds) {
  session_.Pause(milliseconds);
}

int FtpWebMode::IdleTimeout() const {
  return session_.IdleTimeout();
}

std::string FtpWebMode::FromClientText(std::string_view text, size_t maxChars) const {
  return session_.FromClientText(text, maxChars);
}

std::string FtpWebMode::ToClientText(std::string_view text, size_t maxBytes) const {
  return session_.ToClientText(text, maxBytes);
}

std::chrono::milliseconds FtpWebMode::HeadTime() const {
  return server_.Settings().webHeadTime;
}

// The values fill the result by position, so their order has to follow the member order of
// web::UploadSteps. The caller gets its own set and can change it without touching the server's
// settings.
web::UploadSteps FtpWebMode::DefaultUploadSteps() const {
  const FtpServerSettings& settings = server_.Settings();
  return {settings.uploadCommand, settings.uploadCommandResult, settings.uploadNotification};
}

const std::optional<std::string>& FtpWebMode::ListingHeader() const {
  return server_.ListingHeader();
}

const std::optional<std::string>& FtpWebMode::ListingFooter() const {
  return server_.ListingFooter();
}

const std::optional<std::string>& FtpWebMode::ListingRow() const {
  return server_.ListingRow();
}

bool FtpWebMode::ActivityLogOn() const {
  return server_.ActivityLog().IsOn();
}

int FtpWebMode::WriteLog(int level, std::string_view text) {
  return server_.WriteLog(level, text);
}

LogSink* FtpWebMode::LogWindow() const {
  return server_.LogWindow();
}

// Being const does not make the store read-only: the reference member still leads to a server that
// can be changed.
CRegFuncSrvr& FtpWebMode::Store() const {
  return server_.Store();
}

const AppFlags* FtpWebMode::GetAppFlags() const {
  return server_.GetAppFlags();
}

}  // namespace ftp
