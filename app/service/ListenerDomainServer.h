#pragma once

#include <memory>

#include "app/service/DomainServer.h"

class CRegFuncSrvr;
class CUT_FTPServer;
namespace web {
class WebServer;
}

// A domain's FTP server and its web server as DomainServers. A client that has not begun a
// login within the idle time-out is asked to end when the activity rows are taken.
[[nodiscard]] std::unique_ptr<DomainServer> MakeFtpDomainServer(
    std::unique_ptr<CUT_FTPServer> server, CRegFuncSrvr& store);
[[nodiscard]] std::unique_ptr<DomainServer> MakeWebDomainServer(
    std::unique_ptr<web::WebServer> server, CRegFuncSrvr& store);
