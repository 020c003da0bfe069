#include "ssh/server/CSSHUser.h"

#include <cerrno>

#include "common/Quota.h"
#include "platform/WinsockError.h"
#include "ssh/server/CSSHDCom.h"
#include "ssh/transport/SshIdentification.h"
#include "ssh/transport/SshMessages.h"
#include "text/AddressText.h"

namespace ssh {
namespace {

// Client text in a log line: control characters become "?".
std::string Printable(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) c = '?';
  }
  return out;
}

}  // namespace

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
    : m_server(server),
      m_id(id),
      m_connectTime(std::chrono::system_clock::now()),
      m_socket(std::make_unique<CSimpleSocketCallback<CSSHUser>>(this)),
      m_compressionEnabled(server.GetSettings().compression),
      m_created(std::chrono::steady_clock::now()) {
  m_socket->Attach(fd, peer, peerLen);
  m_peer = m_socket->PeerAddress();
  m_peerText = FormatSockaddr(reinterpret_cast<const sockaddr*>(&m_socket->PeerAddress()));
  // IGNORE and DEBUG come to the message loop, which strict key exchange needs.
  m_packets.SetDeliverIgnoreAndDebug(true);
}

CSSHUser::~CSSHUser() {
  CloseAllChannels();
}

void CSSHUser::SendIdentification() {
  m_socket->SetSending(true);
  m_socket->QueueText(ServerIdentification(m_server.GetVersionSuffix()) + "\r\n");
}

void CSSHUser::OnSend(int, CSimpleSocketCallback<CSSHUser>&) {
  while (WantsToSend()) {
    if (m_packets.FlushOutput(*m_socket) <= 0) break;
  }
  CheckRekeyLimits();
  PumpChannelOutput();
}

void CSSHUser::SetUpArea() {
  // Uploads count from the space the home folder takes now.
  if (m_user.record.quota != 0) (void)RecalcUsedBytes(m_user.record);
  (void)m_area.SetRoot(m_user.root);
  m_area.SetCurrentFolder(m_user.current);
  m_area.SetLocked(m_user.homeLocked);
  m_area.SetLockedHome(m_user.lockedHome);
  m_area.SetRights(
      [this](const std::string& path, int kind, int openedFolder) {
        return m_server.CheckPathAccess(*this, path, kind, openedFolder);
      },
      [this] { return m_user.directoryLogin && !m_user.directoryRights; });
}

void CSSHUser::CheckIdentificationTime(std::chrono::steady_clock::time_point now) {
  if (m_identificationExchanged || m_closeRequested) return;
  if (now - m_created < m_server.GetSettings().identificationTimeLimit) return;
  SessionLog(5, "No identification line in time");
  m_socket->CloseSocket();
  RequestClose();
}

bool CSSHUser::SendMessage() {
  if (m_closeRequested && !m_socket->HasSocket()) return false;
  if (!m_packets.FramePacket()) {
    RequestClose();
    return false;
  }
  static_cast<void>(m_packets.FlushOutput(*m_socket));
  return true;
}

void CSSHUser::ShutdownSocket() {
  m_socket->ShutdownFromOtherThread();
}

void CSSHUser::Kick() {
  m_kicked.store(true, std::memory_order_release);
  m_wake.Set();
}

void CSSHUser::SendDisconnect(uint32_t reason, std::string_view description) {
  m_disconnectSent = true;
  m_packets.StartPacket(SSH_MSG_DISCONNECT);
  m_packets.PutInt(reason);
  m_packets.PutCString(description);
  m_packets.PutCString("");
  static_cast<void>(SendMessage());
}

int CSSHUser::ProtocolDisconnect(std::string_view text) {
  SendDisconnect(SSH_DISCONNECT_PROTOCOL_ERROR, text);
  RequestClose();
  return 0;
}

int CSSHUser::DisconnectReceived() {
  m_disconnectReceived = true;
  m_disconnectReason = m_packets.GetInt();
  const SecureBytes description = m_packets.GetString();
  m_disconnectDescription.assign(description.view());
  // Nothing the client sends after its DISCONNECT is accepted (RFC 4253 section 11.1).
  RequestClose();
  return 0;
}

int CSSHUser::ServiceRequest() {
  const bool tracing = !m_server.GetSettings().traceFile.empty();
  if (tracing) Trace("ServiceRequest::read string\r\n");
  uint32_t len = 0;
  const SecureBytes name = m_packets.GetString(&len);
  if (m_packets.Incoming().Truncated()) return 0;
  if (tracing) Trace("ServiceRequest::string is " + Printable(name.view()) + "\r\n");
  if (name.view() == "ssh-userauth") {
    m_packets.StartPacket(SSH_MSG_SERVICE_ACCEPT);
    m_packets.PutCString("ssh-userauth");
    m_userAuthAccepted = true;
    return SendMessage() ? 1 : 0;
  }
  if (tracing) Trace("ServiceRequest::just before protocoldisconnect\r\n");
  return ProtocolDisconnect("Bad service request.");
}

void CSSHUser::SessionLog(int level, std::string_view text) {
  std::string line = "[" + m_peerText + "] ";
  if (!m_loginName.empty()) line += "[" + Printable(m_loginName) + "] ";
  line += Printable(text);
  m_server.WriteSessionLog(level, line, m_userLogFile.empty() ? nullptr : &m_userLogFile);
}

void CSSHUser::SetState(int state) {
  const int old = m_state.exchange(state, std::memory_order_relaxed);
  m_server.DefaultEvent(*this, state, old);
}

void CSSHUser::TransferBegins(bool upload) {
  SetState(upload ? kStateSending : kStateReceiving);
}

void CSSHUser::TransferRefused() {
  SetState(kStateIdle);
}

void CSSHUser::TransferEnded(bool leftData) {
  if (leftData) NoteTransfer(std::chrono::steady_clock::now());
  if (State() > kStateIdle) SetState(kStateProcessing);
}

void CSSHUser::SetLoginName(std::string name) {
  const std::scoped_lock lock(m_loginNameLock);
  m_loginName = std::move(name);
}

std::string CSSHUser::ShownLoginName() const {
  const std::scoped_lock lock(m_loginNameLock);
  return m_loginName;
}

void CSSHUser::Trace(std::string_view text) const { m_server.DebugTrace(text); }

}  // namespace ssh
