#pragma once

#include <string>
#include <string_view>

#include "session/DomainConnection.h"

namespace web {

class WebServer;

// One connection of the web interface: implicit TLS, then the one HTTP request, served by a
// WebSession on the connection's thread; no greeting, no goodbye.
class WebConnectionThread : public session::DomainConnection {
public:
  explicit WebConnectionThread(WebServer* server);
  ~WebConnectionThread() override;
  WebConnectionThread(const WebConnectionThread&) = delete;
  WebConnectionThread& operator=(const WebConnectionThread&) = delete;

  void HandleConnection() override;

  // The session counts as logged in.
  void MarkLoggedIn() { loginState_.store(kLoggedIn); }
  // The line the activity list shows: the request line.
  void SetCommandLine(std::string line) { SetShownCommand(std::move(line)); }
  [[nodiscard]] WebServer& Server() const { return server_; }

protected:
  // The activity list shows a web session idle: it has no commands.
  [[nodiscard]] std::string_view ActionName(int /*commandId*/) const override { return "Idle"; }

private:
  WebServer& server_;
};

}  // namespace web
