/*
 * Each call goes straight to the wrapped CUT_WSServer, so a login reads the listener's present
 * domain, limits and access list with nothing cached here. The server is held by reference and
 * must outlive this object.
 */
#include "session/LoginServer.h"

#include "net/CUT_WSServer.h"

namespace session {

int ListenerLoginServer::DomainNumber() const {
  return server_.DomainNumber();
}

std::optional<std::string> ListenerLoginServer::DirectoryServer() const {
  return server_.DirectoryServer();
}

std::optional<std::string> ListenerLoginServer::DirectoryPath() const {
  return server_.DirectoryPath();
}

int ListenerLoginServer::PerAddressLimit() const {
  return server_.PerAddressLimit();
}

int ListenerLoginServer::CountConnectionsFrom(const sockaddr* address) {
  return server_.CountConnectionsFrom(address);
}

CUT_AccessControl& ListenerLoginServer::AccessList() {
  return server_.AccessList();
}

}  // namespace session
