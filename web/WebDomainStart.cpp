/*
 * Brings up one domain's web server: the record's settings go into a new server, its listener is
 * opened, and the accept threads are launched last, once TLS and the head time are set.
 */
#include "web/WebDomainStart.h"

#include "net/CUT_ERR.h"
#include "records/CSDomain.h"

namespace web {

session::StartedListener<WebServer> StartDomainWebServer(const CSDomain& domain,
                                                         const session::DomainStartContext& context,
                                                         std::chrono::milliseconds headTime) {
  auto server = std::make_unique<WebServer>(*context.store, context.failures);
  session::ConfigureListenerBeforeBind(*server, domain);
  server->SetPortList(domain.httpsPorts);
  server->SetListingTemplates(domain.pageRow, domain.pageHeader, domain.pageFooter);
  WebServerSettings& settings = server->MutableSettings();
  settings.uploadCommand = domain.postUploadCommand;
  settings.uploadCommandResult = domain.uploadCommandResult;
  settings.uploadNotification = domain.uploadNotification;
  const int result = session::OpenDomainListener(*server, domain, domain.httpsPort, context);
  session::ConfigureListenerAfterBind(*server, domain, context);
  server->EnableTls(true);
  settings.headTime = headTime;
  (void)server->LaunchAcceptThreads();
  // The flag is true when the listener could not be opened; the server is handed over either way,
  // so the caller has to look at it.
  return {std::move(server), result != CUT_ERR::kSuccess};
}

}  // namespace web
