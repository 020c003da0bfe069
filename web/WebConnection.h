#pragma once

#include <cstddef>
#include <string>
#include <string_view>

class CSUser;
class CUT_WSThread;
namespace session {
class FileArea;
struct LoginResult;
struct SessionUser;
}  // namespace session

namespace web {

// The session a web request is served on: its socket, the login step and user, its file area,
// the activity list and the session's log lines.
class WebConnection {
public:
  virtual ~WebConnection() = default;

  [[nodiscard]] virtual CUT_WSThread& Socket() = 0;

  // Runs the domain's login step for the peer; `user` receives the prepared user. `counted`: a
  // refused password counts toward a ban; `unchecked`: refused without a check.
  [[nodiscard]] virtual session::LoginResult RunLoginStep(std::string_view name,
                                                          std::string_view password,
                                                          session::SessionUser& user, bool counted,
                                                          bool unchecked) = 0;
  // The session takes the user a login step prepared, and counts as logged in.
  virtual void TakeSessionUser(const session::SessionUser& user) = 0;
  virtual void MarkLoggedIn() = 0;
  [[nodiscard]] virtual const CSUser& User() const = 0;
  [[nodiscard]] virtual session::FileArea& Area() = 0;
  [[nodiscard]] virtual const session::FileArea& Area() const = 0;

  // The name and the line the activity list shows.
  virtual void SetUserName(std::string name) = 0;
  virtual void SetCommandLine(std::string line) = 0;
  // A line of the session's log at `level`.
  virtual int LogSessionEvent(int level, std::string_view text) = 0;
  // A transfer moved bytes now.
  virtual void NoteTransfer() = 0;
  virtual void Pause(int milliseconds) = 0;
  [[nodiscard]] virtual int IdleTimeout() const = 0;

  // Narrow protocol text to program text with the session's charset mode, and back.
  [[nodiscard]] virtual std::string FromClientText(std::string_view text,
                                                   size_t maxChars) const = 0;
  [[nodiscard]] virtual std::string ToClientText(std::string_view text, size_t maxBytes) const = 0;
};

}  // namespace web
