#include "ftp/CUT_FTPServer.h"

#include "ftp/CUT_FTPThread.h"
#include "ftp/FtpCommands.h"

CUT_FTPServer::~CUT_FTPServer() {
  StopAndWait();
}

// ---- Settings ------------------------------------------------------------------------------

void CUT_FTPServer::SetSessionTimeLimit(int minutes) {
  std::scoped_lock guard(settingsLock_);
  sessionTimeLimit_ = minutes;
}

void CUT_FTPServer::SetTransferIdleLimit(int minutes) {
  std::scoped_lock guard(settingsLock_);
  transferIdleLimit_ = minutes;
}

void CUT_FTPServer::SetSrtyValue(int count) {
  std::scoped_lock guard(settingsLock_);
  srtyValue_ = count;
}

int CUT_FTPServer::GetSessionTimeLimit() const {
  std::scoped_lock guard(settingsLock_);
  return sessionTimeLimit_;
}

int CUT_FTPServer::GetTransferIdleLimit() const {
  std::scoped_lock guard(settingsLock_);
  return transferIdleLimit_;
}

std::string_view CUT_FTPServer::CommandName(int id) { return ftp::CommandName(id); }

// ---- Hooks ---------------------------------------------------------------------------------

std::unique_ptr<CUT_WSThread> CUT_FTPServer::CreateConnectionObject() {
  return std::make_unique<CUT_FTPThread>(this);
}

int CUT_FTPServer::NextPassivePort() {
  std::scoped_lock guard(passivePortLock_);
  if (passivePortCounter_ >= settings_.passivePortHigh || passivePortCounter_ < settings_.passivePortLow) {
    passivePortCounter_ = settings_.passivePortLow - 1;
  }
  return ++passivePortCounter_;
}
