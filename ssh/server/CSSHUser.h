#pragma once

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/WakeEvent.h"
#include "session/FileArea.h"
#include "session/SessionUser.h"
#include "ssh/server/SshChannelTable.h"
#include "ssh/server/SshTransport.h"
#include "ssh/server/SshUserAuth.h"
#include "ssh/transport/CSSHBuffer.h"
#include "ssh/transport/CSSHPacketLayer.h"
#include "ssh/transport/CSimpleSocketCallback.h"
#include "ssh/transport/SecureBytes.h"

namespace ssh {

class CSSHDCom;
class CSSHUser;

// The session's socket hands its read and write events to the session.
template <>
struct SocketCallbackEvents<CSSHUser> {
  static void OnReceive(CSSHUser& session, int error, CSimpleSocketCallback<CSSHUser>& socket);
  static void OnSend(CSSHUser& session, int error, CSimpleSocketCallback<CSSHUser>& socket);
};

// Session states, with their texts.
inline constexpr int kStateDisconnected = 0;
inline constexpr int kStateConnecting = 1;
inline constexpr int kStateProcessing = 2;
inline constexpr int kStateIdle = 3;
inline constexpr int kStateSending = 4;
inline constexpr int kStateReceiving = 5;
[[nodiscard]] const char* SessionStateText(int state);

// Why a session is refused when it starts, in the order the connection thread checks.
enum class SessionLimit {
  kTooManyUsers = 0,
  kTooManyForAddress = 1,
  kTooManyConnections = 2,
  kReverseLookup = 3
};

// What a session is doing, shown in the activity list; back to kNone after 5 s without activity.
enum class SessionAction {
  kNone,
  kLogin,
  kListing,
  kDownload,
  kUpload,
  kRemoveFolder,
  kDelete,
  kMakeFolder,
  kCopy
};

// The session object of one SSH connection: its socket and packet layer, the read loop that
// hands every message to the transport's message table, the ends of the session, and what the
// server and the activity list see of it (user, login name, state, activity). It owns the
// session's three parts: the transport (SshTransport), user authentication (SshUserAuth) and
// the channel table (SshChannelTable).
//
// Runs on the session's connection thread only, one call at a time.
class CSSHUser {
public:
  // Takes ownership of the accepted, non-blocking socket. `id` is unique among the server's
  // sessions since its start.
  CSSHUser(CSSHDCom& server, int fd, const sockaddr* peer, socklen_t peerLen, uint32_t id = 0);
  virtual ~CSSHUser();
  CSSHUser(const CSSHUser&) = delete;
  CSSHUser& operator=(const CSSHUser&) = delete;

  // --- Connection thread ---
  // Queues the server's identification line on the socket (the accept code, before the thread
  // starts).
  void SendIdentification();
  // The connection thread has started: reads are handled from now on.
  void Start() { notStarted_ = false; }
  // Reads what has arrived and handles every complete message.
  void OnReceive(int error, CSimpleSocketCallback<CSSHUser>& socket);
  // The socket can take data: sends the framed output still waiting.
  void OnSend(int error, CSimpleSocketCallback<CSSHUser>& socket);
  // Ends a connection whose identification line has not arrived within the server's limit.
  void CheckIdentificationTime(std::chrono::steady_clock::time_point now);
  // Ends a connection that has not logged in within the server's login time limit.
  void CheckLoginTime(std::chrono::steady_clock::time_point now);
  // Framed bytes wait for the socket to take them.
  [[nodiscard]] bool WantsToSend() { return packets_.Output().GetLength() != 0; }
  // The connection thread ends the session when this is set.
  [[nodiscard]] bool CloseRequested() const { return closeRequested_; }

  // --- Any thread ---
  // Asks the connection thread to end the session; it wakes at once.
  void Kick();
  [[nodiscard]] bool Kicked() const { return kicked_.load(std::memory_order_acquire); }
  // Readable while a kick waits for the connection thread.
  [[nodiscard]] int WakeFd() const { return wake_.Fd(); }
  void ClearWake() { wake_.Clear(); }
  uint32_t Id() const { return id_; }
  const sockaddr_storage& PeerAddress() const { return peer_; }
  const std::string& PeerText() const { return peerText_; }
  SessionAction CurrentAction() const { return action_.load(std::memory_order_relaxed); }
  void SetCurrentAction(SessionAction action) { action_.store(action, std::memory_order_relaxed); }
  std::chrono::system_clock::time_point ConnectTime() const { return connectTime_; }
  [[nodiscard]] std::chrono::steady_clock::time_point AcceptTime() const { return created_; }
  // The last time the connection thread saw the client or sent to it.
  std::chrono::steady_clock::time_point LastActivity() const {
    return std::chrono::steady_clock::time_point(
        std::chrono::steady_clock::duration(lastActivity_.load(std::memory_order_relaxed)));
  }
  void NoteActivity(std::chrono::steady_clock::time_point when) {
    lastActivity_.store(when.time_since_epoch().count(), std::memory_order_relaxed);
  }
  // Connection thread: the no-transfer limit counts from here (the connect, then the end of
  // each transfer that left data, and the activity of a session moving data).
  std::chrono::steady_clock::time_point TransferReference() const { return transferReference_; }
  void NoteTransfer(std::chrono::steady_clock::time_point when) { transferReference_ = when; }
  // Connection thread: the state and action follow the transfers. One the rights allow begins
  // (state 4 and action upload, or 5 and download), one is refused (3, no action), one ends (back
  // to 2; the no-transfer limit counts again from now when it left data).
  void TransferBegins(bool upload);
  void TransferRefused();
  void TransferEnded(bool leftData);
  // Any thread, under the session list's outer lock: wakes a session that does not end by
  // shutting its socket down; its own thread still closes it and takes it off the list.
  void ShutdownSocket();

  // --- Connection thread: the ends of a session ---
  // The orderly end: DISCONNECT "Disconnecting" while the connection is alive and neither side
  // has sent one.
  void Disconnect();
  void DisconnectForLimit(SessionLimit reason, int activeThreads);
  void DisconnectLowResources();
  void DisconnectIdle();
  void DisconnectSessionTimeout();
  // A channel or request before a login: logs and ends the session; 0.
  int DisconnectNoUser();
  // A refused connection type: ends the session and, while automatic bans are on, bans the
  // client address for the domain's ban time; 1.
  int DisconnectNotAllowed();
  [[nodiscard]] bool DisconnectSent() const { return disconnectSent_; }
  const std::string& LoginName() const { return loginName_; }
  // Any thread: a copy of the login name.
  [[nodiscard]] std::string ShownLoginName() const;
  // The logged-in user's own limits (0: the server's): idle seconds, session minutes.
  int UserIdleTimeout() const { return user_.idleTimeout; }
  int UserSessionLimit() const { return user_.sessionTimeLimit; }
  // The user a login prepared: the session's once SUCCESS is sent.
  const session::SessionUser& User() const { return user_; }
  // The logged-in user's record, which a password change updates.
  CSUser& UserRecord() { return user_.record; }
  // Changes with every packet sent: a sign of activity.
  [[nodiscard]] uint32_t SendSequence() const { return packets_.SendSequence(); }

  CSimpleSocketCallback<CSSHUser>& Socket() { return *socket_; }
  CSSHPacketLayer& Packets() { return packets_; }
  CSSHDCom& Server() { return server_; }
  int State() const { return state_.load(std::memory_order_relaxed); }
  void SetState(int state);

  // --- Handlers (1: go on with the next message, 0: end the current read) ---
  [[nodiscard]] int DisconnectReceived();
  // Sends DISCONNECT with SSH_DISCONNECT_PROTOCOL_ERROR and the text and asks the connection
  // thread to end the session; 0.
  int ProtocolDisconnect(std::string_view text);
  // Sends DISCONNECT with the reason and description (empty language tag).
  void SendDisconnect(uint32_t reason, std::string_view description);
  // A session log line through the server object: "[address] [login] text", or
  // "[address] text" before a login; to the user's own log file once the login named one.
  void SessionLog(int level, std::string_view text);

  // --- For the SSH server's handlers ---
  // Frames and sends the message built in the packet layer. False when the output can no longer
  // be sent; the session is then ending.
  bool SendMessage();
  // The user a login accepted becomes the session's: its log file and file area are set up and
  // connection-protocol messages are accepted from now on.
  void TakeUser(session::SessionUser&& user);
  [[nodiscard]] bool IsAuthenticated() const {
    return authenticated_.load(std::memory_order_acquire);
  }
  // The login name the session log shows ("" before a login).
  void SetLoginName(std::string name);
  // Ends the session: the connection thread closes it.
  void RequestClose() { closeRequested_ = true; }

  // --- The parts ---
  SshTransport& Transport() { return transport_; }
  SshUserAuth& Auth() { return auth_; }
  SshChannelTable& Channels() { return channels_; }
  // The user's file area, set up at login.
  session::FileArea& Area() { return area_; }
  // A line to the server's trace file, when one is set.
  void TraceLine(std::string_view text) const { Trace(text); }

private:
  // The file area of the user TakeUser took.
  void SetUpArea();
  void Trace(std::string_view text) const;

  CSSHDCom& server_;
  const uint32_t id_;
  sockaddr_storage peer_{};
  std::chrono::system_clock::time_point connectTime_;
  std::atomic<bool> kicked_{false};
  std::atomic<std::chrono::steady_clock::rep> lastActivity_{
      std::chrono::steady_clock::now().time_since_epoch().count()};
  platform::WakeEvent wake_;
  std::atomic<SessionAction> action_{SessionAction::kNone};
  bool disconnectSent_ = false;
  bool disconnectReceived_ = false;

  session::SessionUser user_;
  CSSHPacketLayer packets_;
  std::unique_ptr<CSimpleSocketCallback<CSSHUser>> socket_;
  std::string peerText_;
  mutable std::mutex loginNameLock_;  // writes, and reads by other threads
  std::string loginName_;
  std::atomic<int> state_ = kStateConnecting;
  std::chrono::steady_clock::time_point transferReference_ = std::chrono::steady_clock::now();
  std::string userLogFile_;  // empty: the domain's log
  const std::chrono::steady_clock::time_point created_;  // the accept

  // Login and the end.
  std::atomic<bool> authenticated_ = false;
  uint32_t disconnectReason_ = 0;
  bool closeRequested_ = false;
  bool notStarted_ = true;

  session::FileArea area_;
  // The parts, declared last: their handlers reach everything above.
  SshTransport transport_;
  SshUserAuth auth_{*this};
  SshChannelTable channels_{*this};
};

}  // namespace ssh
