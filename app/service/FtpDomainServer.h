/*
 * Declares the DomainServer that wraps a CUT_FTPServer in either FTP or web mode, the mode being
 * fixed for the object's life.
 */
#pragma once

#include <memory>

#include "app/service/DomainServer.h"

class CRegFuncSrvr;
class CUT_FTPServer;

// A domain's FTP server, or its web server (the web mode of the same class), as a DomainServer.
class FtpDomainServer final : public DomainServer {
public:
  FtpDomainServer(std::unique_ptr<CUT_FTPServer> server, bool webServer, CRegFuncSrvr& store);
  // Defined in the source file, because destroying server_ needs the full CUT_FTPServer class and
  // only its name is declared here.
  ~FtpDomainServer() override;

  [[nodiscard]] std::string_view Protocol() const override;
  [[nodiscard]] int Port(const CSDomain& domain) const override;
  [[nodiscard]] unsigned ListenPort() const override;
  [[nodiscard]] int Bind(const CSDomain& domain) override;
  [[nodiscard]] bool Listening() const override;
  void EndAllSessions() override;
  void Stop() override;
  void StopWithGoodbye() override;
  [[nodiscard]] std::vector<session::SessionActivity> ActivityRows(int64_t now) override;
  bool Kick(std::string_view address, std::string_view user) override;
  bool KickSession(uint64_t sessionId) override;
  // Does nothing: these sessions end by themselves at their next wait.
  void ShutDownStaleSessions(std::chrono::seconds /*age*/) override {}
  [[nodiscard]] CUT_AccessControl& AccessLists() override;
  [[nodiscard]] bool AccessListsActive() override;

private:
  std::unique_ptr<CUT_FTPServer> server_;
  const bool webServer_;
  // Held by reference and used at each Bind, so the store must outlive this object.
  CRegFuncSrvr& store_;
};
