#include "web/WebServer.h"

#include "web/WebConnectionThread.h"

namespace web {

WebServer::~WebServer() {
  StopAndWait();
}

std::unique_ptr<CUT_WSThread> WebServer::CreateConnectionObject() {
  return std::make_unique<WebConnectionThread>(this);
}

}  // namespace web
