#pragma once

#include "ftp/CUT_FTPServer.h"
#include "session/DomainListenerStart.h"

struct CSDomain;

// Builds, configures, binds and starts the FTP server of a domain record (the caller checks
// "DFTP" and applies the legacy port rule).
[[nodiscard]] session::StartedListener<CUT_FTPServer> StartDomainFtpServer(
    const CSDomain& domain, const session::DomainStartContext& context);
