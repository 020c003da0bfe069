#pragma once

#include <sys/socket.h>

#include <optional>
#include <string>

class CUT_AccessControl;
class CUT_WSServer;

namespace session {

// What a login needs of the server a client came to: its domain, directory server, per-address
// limit, connections and access lists.
class LoginServer {
public:
  virtual ~LoginServer() = default;
  [[nodiscard]] virtual int DomainNumber() const = 0;
  [[nodiscard]] virtual std::optional<std::string> DirectoryServer() const = 0;
  [[nodiscard]] virtual std::optional<std::string> DirectoryPath() const = 0;
  // 0 or less: no per-address limit.
  [[nodiscard]] virtual int PerAddressLimit() const = 0;
  // Live connections from the address (IPv4-mapped peers count as IPv4).
  [[nodiscard]] virtual int CountConnectionsFrom(const sockaddr* address) = 0;
  [[nodiscard]] virtual CUT_AccessControl& AccessList() = 0;
};

// The login view of a listening FTP or web server.
class ListenerLoginServer final : public LoginServer {
public:
  explicit ListenerLoginServer(CUT_WSServer& server) : server_(server) {}
  [[nodiscard]] int DomainNumber() const override;
  [[nodiscard]] std::optional<std::string> DirectoryServer() const override;
  [[nodiscard]] std::optional<std::string> DirectoryPath() const override;
  [[nodiscard]] int PerAddressLimit() const override;
  [[nodiscard]] int CountConnectionsFrom(const sockaddr* address) override;
  [[nodiscard]] CUT_AccessControl& AccessList() override;

private:
  CUT_WSServer& server_;
};

}  // namespace session
