#pragma once

#include <chrono>
#include <cstdint>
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
  // The port it was started on, as the activity rows show it.
  [[nodiscard]] virtual unsigned ListenPort() const = 0;
  // Opens the listeners the domain record asks for and accepts on them. 0 or the result code;
  // a failure is logged with the system's text.
  [[nodiscard]] virtual int Bind(const CSDomain& domain) = 0;
  // True while its listeners are open; false has the service loop bind it again.
  [[nodiscard]] virtual bool Listening() const = 0;
  // Asks every session to end; each ends at its next wait.
  virtual void EndAllSessions() = 0;
  // Accepts no more clients and ends every session; destroying the server then waits for them.
  virtual void Stop() = 0;
  // The same, but each session says goodbye itself: an FTP or web session sends "500 Shutting
  // down..." and ends.
  virtual void StopWithGoodbye() = 0;
  // The activity rows of its sessions at `now` (seconds since 1970). A session asked to end has
  // none; an FTP or web client that has not begun a login within the idle time-out is asked to
  // end here.
  [[nodiscard]] virtual std::vector<session::SessionActivity> ActivityRows(int64_t now) = 0;
  // Asks the first session of that client address and user name to end: true when one was found.
  virtual bool Kick(std::string_view address, std::string_view user) = 0;
  // A session asked to end that is still listed `age` after its last activity has its socket
  // shut down (its own thread still ends it); FTP and web sessions end at their next wait.
  virtual void ShutDownStaleSessions(std::chrono::seconds age) = 0;
  // Asks the session of that id (SessionActivity::sessionId) to end: true when it is listed.
  virtual bool KickSession(uint64_t sessionId) = 0;
};
