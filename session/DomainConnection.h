#pragma once

#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "accounts/AccountAccess.h"
#include "net/CUT_WSThread.h"
#include "records/CSUser.h"
#include "session/FileArea.h"
#include "session/LoginStep.h"
#include "session/SessionActivity.h"

namespace session {

class DomainListener;

// One connection of a domain listener (an FTP control connection, a web connection), run on
// the connection's thread: its implicit TLS, its login through the domain's login step, the
// user and file area it takes, the activity list's view of it and its log lines.
//
// Other threads read the activity snapshot and may ask the session to end; nothing else.
class DomainConnection : public CUT_WSThread {
public:
  // Login states.
  static constexpr int kNotLoggedIn = 0;
  static constexpr int kUserGiven = 1;
  static constexpr int kLoggedIn = 2;
  // The shown command id of a session between commands.
  static constexpr int kIdleCommand = 1;

  static constexpr size_t kMaxEventText = 850;
  static constexpr size_t kMaxLogLine = 2000;
  // The last reply of a session asked to end for a shutdown.
  static constexpr std::string_view kShutdownReply = "500 Shutting down...\r\n";

  explicit DomainConnection(DomainListener* server);
  ~DomainConnection() override;
  DomainConnection(const DomainConnection&) = delete;
  DomainConnection& operator=(const DomainConnection&) = delete;

  // The connection thread starts no TLS: the session does (implicit TLS, AUTH).
  [[nodiscard]] int StartConnectionTls() override { return 0; }
  void RefuseTooManyConnections() override;
  void ReportSecurityError(std::string_view text) override;
  // A send that fails ends the session after the current command: the peer is gone or takes
  // nothing, so what it left queued is not worked through.
  int SendBytes(const char* data, int length, int flags = 0) override;

  // What the application's activity list shows of the session.
  [[nodiscard]] session::SessionActivity GetActivity() const;
  // Ends the session after its current wait (the activity list's disconnect and login time-out).
  void RequestEnd() { endSession_.store(1); }
  [[nodiscard]] bool EndRequested() const { return endSession_.load() != 0; }
  [[nodiscard]] int64_t ConnectTime() const { return connectTime_.load(); }

  // 1 to go on with the session.
  virtual int LogConnect(const std::string& peer);
  int LogSessionEvent(int level, std::string_view text);
  // Logs what could not be opened for want of descriptors (EMFILE, ENFILE) with the system's
  // text, once a command (or web request): its later opens fail for the same reason. Other
  // errors are left alone.
  void LogDescriptorShortage(std::string_view what, int error);
  // 0 when the session may open one more descriptor for its client (a data connection), else
  // EMFILE, logged as `what` when it starts a shortage (ClientOpenShortage).
  [[nodiscard]] int ClientOpenShortage(std::string_view what);
  // 1 to go on, 0 when the negotiated protocol is refused (the session must end).
  [[nodiscard]] int CheckTlsProtocolPolicy();

  // ---- Login
  // Runs the domain's login step for the session's peer; `user` receives the prepared user,
  // starting from the session's folders. `counted`: a refused password counts toward a ban;
  // `unchecked`: refused without a check.
  [[nodiscard]] session::LoginResult RunLoginStep(std::string_view name, std::string_view password,
                                                  session::SessionUser& user, bool counted = true,
                                                  bool unchecked = false);
  // The session takes the user a login step prepared: record, account, folders and limits.
  virtual void TakeSessionUser(const session::SessionUser& user);
  // The name the activity list shows.
  void SetUserName(std::string name);
  void Pause(int milliseconds);
  [[nodiscard]] const sockaddr* PeerSockaddr() const;
  [[nodiscard]] int IdleTimeout() const { return idleTimeout_; }

  // ---- Folders and rights (native paths; folders end with "/")
  [[nodiscard]] bool IsDirectoryLoginUnrestricted() const;
  // The rights check of the session's user: 1 allowed (2 for a listing of a readable folder),
  // 0 refused. `openedFolder`: the folder the check concerns, opened, or -1.
  [[nodiscard]] int CheckPathAccess(const std::string& path, int kind, int openedFolder = -1);
  // The move check of the session's user (FileArea::MoveCheck).
  [[nodiscard]] bool MoveLetsRead(const std::string& from, const std::string& to, bool folder);
  // Narrow protocol text to program text with the session's charset mode, and back.
  [[nodiscard]] std::string FromClientText(std::string_view text, size_t maxChars = 256) const;
  [[nodiscard]] std::string ToClientText(std::string_view text, size_t maxBytes = 256) const;

  [[nodiscard]] session::FileArea& Area() { return area_; }
  [[nodiscard]] const session::FileArea& Area() const { return area_; }
  [[nodiscard]] const CSUser& User() const { return user_; }

protected:
  // The name the activity list shows for a shown command id.
  [[nodiscard]] virtual std::string_view ActionName(int commandId) const = 0;
  // The session's start on its own thread: the server's idle time-out and charset mode, TLS at
  // once when `implicitTls` (else off), then the server's root folder. False when the session
  // must end.
  [[nodiscard]] bool StartSession(bool implicitTls);
  // The line the activity list shows.
  void SetShownCommand(std::string shown);
  void Reply(std::string_view text);
  [[nodiscard]] std::string SessionPrefix() const;
  bool CountFailure(int threshold);

  int charsetMode_ = 0;
  int idleTimeout_ = 0;      // seconds; 0 = none
  bool controlTls_ = false;  // the connection runs TLS
  bool directoryLogin_ = false;
  bool directoryRights_ = false;
  bool shortageLogged_ = false;  // a want of descriptors was logged for the current command
  session::FileArea area_;       // root, locked home, current folder, virtual folders entered
  CSUser user_;
  std::shared_ptr<session::DescriptorShare> descriptors_;  // of the user logged in
  std::optional<AccountToken> logonToken_;  // the account of a system or directory login
  mutable std::mutex shownLock_;
  std::string userName_;  // written under shownLock_
  std::atomic<int> shownCommandId_{kIdleCommand};
  std::atomic<int> endSession_{0};
  std::atomic<int> loginState_{kNotLoggedIn};
  std::atomic<int64_t> connectTime_{0};

private:
  [[nodiscard]] bool StartImplicitTls();
  // Gives the file area the session user's rights check and the log of a want of descriptors.
  void SetUpArea();

  DomainListener* const listener_;
  std::string shownCommand_;  // guarded by shownLock_
  std::optional<std::string> userLogFile_;
};

}  // namespace session
