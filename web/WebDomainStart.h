#pragma once

#include <chrono>

#include "session/DomainListenerStart.h"
#include "web/WebRequest.h"
#include "web/WebServer.h"

struct CSDomain;

namespace web {

// Builds, configures, binds and starts the web server of a domain record on "DHSP" (the caller
// checks "DHS"). `headTime`: the time the whole head of a request may take to arrive.
[[nodiscard]] session::StartedListener<WebServer> StartDomainWebServer(
    const CSDomain& domain, const session::DomainStartContext& context,
    std::chrono::milliseconds headTime = WebRequest::kHeadTime);

}  // namespace web
