/*
 * Carries one client connection of an SSH server from accept to close. The constructor attaches
 * the accepted socket, messages built in the packet layer leave through SendMessage, and OnSend
 * drains what the socket could not take at once. A login hands its user to TakeUser, which sets up
 * the file area and only then marks the session authenticated. Ending is a request: handlers set a
 * flag that the connection thread acts on, while Kick reaches that thread from others through an
 * atomic flag and a wake event.
 */
#include "ssh/server/CSSHUser.h"

#include <cerrno>

#include "common/SystemInfo.h"
#include "platform/WinsockError.h"
#include "ssh/server/CSSHDCom.h"
#include "ssh/transport/SshIdentification.h"
#include "ssh/transport/SshMessages.h"
#include "text/AddressText.h"
#include "text/ProtocolText.h"

namespace ssh {

void SocketCallbackEvents<CSSHUser>::OnReceive(CSSHUser& session, int error, CSimpleSocketCallback<CSSHUser>& socket) {
  session.OnReceive(error, socket);
}

void SocketCallbackEvents<CSSHUser>::OnSend(CSSHUser& session, int error, CSimpleSocketCallback<CSSHUser>& socket) {
  session.OnSend(error, socket);
}

const char* SessionStateText(int state) {
  switch (state) {
    case kStateDisconnected:
      return "Disconnected from server";
    case kStateConnecting:
      return "Connecting to server";
    case kStateProcessing:
      return "Processing commands...";
    case kStateIdle:
      return "Connected - idle";
    case kStateSending:
      return "Sending data...";
    case kStateReceiving:
      return "Receiving data...";
    default:
      return "Unknown state";
  }
}

CSSHUser::CSSHUser(CSSHDCom& server, int fd, const sockaddr* peer, socklen_t peerLen, uint32_t id)
    : server_(server),
      id_(id),
      connectTime_(std::chrono::system_clock::now()),
      socket_(std::make_unique<CSimpleSocketCallback<CSSHUser>>(this)),
      created_(std::chrono::steady_clock::now()),
      transport_(*this, server.GetSettings().compression) {
  socket_->Attach(fd, peer, peerLen);
  peer_ = socket_->PeerAddress();
  peerText_ = FormatSockaddr(reinterpret_cast<const sockaddr*>(&socket_->PeerAddress()));
  // IGNORE and DEBUG come to the message loop, which strict key exchange needs.
  packets_.SetDeliverIgnoreAndDebug(true);
}

CSSHUser::~CSSHUser() {
  // Runs while every member still exists, so channels that reach back into the session while
  // closing find its file area and transport alive.
  channels_.CloseAll();
}

void CSSHUser::SendIdentification() {
  socket_->SetSending(true);
  socket_->QueueText(ServerIdentification(server_.GetVersionSuffix()) + "\r\n");
}

void CSSHUser::OnSend(int, CSimpleSocketCallback<CSSHUser>&) {
  while (WantsToSend()) {
    // Zero or less means no progress: the rest stays in the packet layer's output, WantsToSend
    // remains true, and the next write event continues.
    if (packets_.FlushOutput(*socket_) <= 0) break;
  }
  transport_.CheckRekeyLimits();
  channels_.PumpOutput();
}

void CSSHUser::TakeUser(session::SessionUser&& user) {
  user_ = std::move(user);
  userLogFile_ = server_.UserLogFileOf(user_.record);
  SetUpArea();
  // Must stay last: the release store pairs with the acquire load in IsAuthenticated, so a thread
  // that sees true also sees the user, log file and area set above.
  authenticated_.store(true, std::memory_order_release);
}

void CSSHUser::SetUpArea() {
  // Uploads count from the space the home folder takes now.
  // The recount is one of the user's changes: it takes the hold every session of the user shares.
  if (user_.changes) area_.SetUserChanges(user_.changes);
  area_.SetQuota(user_.quota);
  area_.RecountQuota(user_.record);
  area_.SetDescriptorShare(user_.descriptors);
  (void)area_.SetRoot(user_.root);
  area_.SetCurrentFolder(user_.current);
  area_.SetLocked(user_.homeLocked);
  area_.SetLockedHome(user_.lockedHome);
  area_.SetRights(
      [this](const std::string& path, int kind, int openedFolder) {
        return server_.CheckPathAccess(*this, path, kind, openedFolder);
      },
      [this](const std::string& from, const std::string& to, bool folder) {
        return server_.MoveLetsRead(*this, from, to, folder);
      },
      [this] { return user_.directoryLogin && !user_.directoryRights; });
  // Captures the session, not the name, so each line shows the login name as it is when the line
  // is written.
  const auto systemLog = [this](const std::string& line) {
    server_.WriteServerLog("[" + peerText_ + "] [" + NeutralizeClientText(loginName_) + "] " +
                           line);
  };
  area_.SetShortageReport([systemLog](const std::string& path, int error) {
    systemLog("Could not open '" + NeutralizeClientText(path) + "': " + GetErrorText(error));
  });
  area_.SetSystemLog(systemLog);
}

void CSSHUser::CheckIdentificationTime(std::chrono::steady_clock::time_point now) {
  if (transport_.IdentificationExchanged() || closeRequested_) return;
  // Reaching the limit exactly already counts as late. The socket is then closed directly, with no
  // DISCONNECT message.
  if (now - created_ < server_.GetSettings().identificationTimeLimit) return;
  SessionLog(5, "No identification line in time");
  socket_->CloseSocket();
  RequestClose();
}

bool CSSHUser::SendMessage() {
  // A requested close alone does not stop output; a final message can still go out while the
  // socket exists.
  if (closeRequested_ && !socket_->HasSocket()) return false;
  if (!packets_.FramePacket()) {
    RequestClose();
    return false;
  }
  // The result is ignored because unsent bytes stay queued for OnSend. True therefore means
  // framed, not delivered.
  static_cast<void>(packets_.FlushOutput(*socket_));
  return true;
}

void CSSHUser::ShutdownSocket() {
  socket_->ShutdownFromOtherThread();
}

void CSSHUser::Kick() {
  // The flag is set before the wake, so the woken connection thread finds it.
  kicked_.store(true, std::memory_order_release);
  wake_.Set();
}

void CSSHUser::SendDisconnect(uint32_t reason, std::string_view description) {
  disconnectSent_ = true;
  packets_.StartPacket(SSH_MSG_DISCONNECT);
  packets_.PutInt(reason);
  packets_.PutCString(description);
  packets_.PutCString("");
  static_cast<void>(SendMessage());
}

int CSSHUser::ProtocolDisconnect(std::string_view text) {
  SendDisconnect(SSH_DISCONNECT_PROTOCOL_ERROR, text);
  // Comes after the message, because SendMessage refuses once a close is requested and the socket
  // is gone.
  RequestClose();
  return 0;
}

int CSSHUser::DisconnectReceived() {
  disconnectReceived_ = true;
  disconnectReason_ = packets_.GetInt();
  static_cast<void>(packets_.GetString());
  // Nothing the client sends after its DISCONNECT is accepted (RFC 4253 section 11.1).
  RequestClose();
  return 0;
}

void CSSHUser::SessionLog(int level, std::string_view text) {
  std::string line = "[" + peerText_ + "] ";
  if (!loginName_.empty()) line += "[" + NeutralizeClientText(loginName_) + "] ";
  line += NeutralizeClientText(text);
  server_.WriteSessionLog(level, line, userLogFile_.empty() ? nullptr : &userLogFile_);
}

void CSSHUser::SetState(int state) {
  // The exchange yields the old state in the same step, so the server is told of both ends of the
  // change.
  const int old = state_.exchange(state, std::memory_order_relaxed);
  server_.DefaultEvent(*this, state, old);
}

void CSSHUser::TransferBegins(bool upload) {
  SetCurrentAction(upload ? SessionAction::kUpload : SessionAction::kDownload);
  // The states are named from the client's side: an upload is "Sending", a download "Receiving".
  SetState(upload ? kStateSending : kStateReceiving);
}

void CSSHUser::TransferRefused() {
  SetCurrentAction(SessionAction::kNone);
  SetState(kStateIdle);
}

void CSSHUser::TransferEnded(bool leftData) {
  if (leftData) NoteTransfer(std::chrono::steady_clock::now());
  // Only 4 and 5 lie above idle, so a running transfer falls back to 2, while a refused one,
  // already at 3, stays idle.
  if (State() > kStateIdle) SetState(kStateProcessing);
}

void CSSHUser::SetLoginName(std::string name) {
  // The connection thread is the only writer and may read the name without the lock; other threads
  // go through ShownLoginName, which copies it under this lock.
  const std::scoped_lock lock(loginNameLock_);
  loginName_ = std::move(name);
}

std::string CSSHUser::ShownLoginName() const {
  const std::scoped_lock lock(loginNameLock_);
  return loginName_;
}

void CSSHUser::Trace(std::string_view text) const {
  server_.DebugTrace(text);
}

}  // namespace ssh
