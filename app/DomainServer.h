#pragma once

#include <string_view>
#include <vector>

#include "common/ServerAccess.h"
#include "session/SessionActivity.h"

struct CSDomain;

// One server of a running domain (its FTP server, its web server, its SSH server), as the
// application's domain table drives it. The access lists come with ServerAccess.
class DomainServer : public ServerAccess {
public:
  // The protocol's name in log lines.
  [[nodiscard]] virtual std::string_view Protocol() const = 0;
  // The port the server listens on for this domain record.
  [[nodiscard]] virtual int Port(const CSDomain& domain) const = 0;
  // Opens the listeners the domain record asks for and accepts on them. 0 or the result code;
  // a failure is logged with the system's text.
  [[nodiscard]] virtual int Bind(const CSDomain& domain) = 0;
  // True while its listeners are open; false has the service loop bind it again.
  [[nodiscard]] virtual bool Listening() const = 0;
  // Asks every session to end; each ends at its next wait.
  virtual void EndAllSessions() = 0;
  // Accepts no more clients and ends every session; destroying the server then waits for them.
  virtual void Stop() = 0;
  // The activity rows of its sessions.
  [[nodiscard]] virtual std::vector<session::SessionActivity> ActivityRows() = 0;
};
