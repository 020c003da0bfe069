// The connection protocol's messages (RFC 4254): channel opens, global requests, windows, data
// and EOF.
#include <cstdint>
#include <string_view>

#include "ssh/server/CSSH2ChannelForward.h"
#include "ssh/server/CSSHDCom.h"
#include "ssh/server/CSSHUser.h"
#include "ssh/transport/SshMessages.h"
#include "text/ProtocolText.h"

namespace ssh {
namespace {

// Reason codes of SSH_MSG_CHANNEL_OPEN_FAILURE as numbered in RFC 4254.
constexpr uint32_t kOpenConnectFailed = 2;
constexpr uint32_t kOpenResourceShortage = 4;

// A host name a look-up must never see: one with a NUL or another control byte.
bool IsBadHostName(std::string_view host) {
  for (const char c : host) {
    // Without the cast a byte such as 0xC3 would be -61 where char is signed, and would count as a
    // control byte.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) return true;
  }
  return false;
}

}  // namespace

// The sender is the client's own channel number, the only one both sides know for a channel that
// was never opened. The empty last string is the language tag. As in the other handlers, 0 reports
// a failed send.
int CSSHUser::OpenFailure(uint32_t sender, uint32_t reason, std::string_view text) {
  m_packets.StartPacket(SSH_MSG_CHANNEL_OPEN_FAILURE);
  m_packets.PutInt(sender);
  m_packets.PutInt(reason);
  m_packets.PutCString(text);
  m_packets.PutCString("");
  return SendMessage() ? 1 : 0;
}

int CSSHUser::ChannelReply(uint8_t message, uint32_t recipient) {
  m_packets.StartPacket(message);
  m_packets.PutInt(recipient);
  return SendMessage() ? 1 : 0;
}

int CSSHUser::RequestReply(bool success) {
  m_packets.StartPacket(success ? SSH_MSG_REQUEST_SUCCESS : SSH_MSG_REQUEST_FAILURE);
  return SendMessage() ? 1 : 0;
}

// Reads only the fields common to all global requests; the address and port stay in the packet for
// the two forwarding handlers. An unknown request is refused, but silently if the client wants no
// reply.
int CSSHUser::GlobalRequest() {
  const SecureBytes name = m_packets.GetString();
  const bool wantReply = m_packets.GetByte() != 0;
  if (m_packets.Incoming().Truncated()) return ProtocolDisconnect("Bad global request");
  if (name.view() == "tcpip-forward") return ForwardRequest(wantReply);
  if (name.view() == "cancel-tcpip-forward") return CancelForwardRequest(wantReply);
  return wantReply ? RequestReply(false) : 1;
}

// Each refusal is answered only when the client asked for a reply, and leaves the session running.
// Only a malformed packet ends it.
int CSSHUser::ForwardRequest(bool wantReply) {
  const SecureBytes address = m_packets.GetString();
  const uint32_t port = m_packets.GetInt();
  if (m_packets.Incoming().Truncated()) return ProtocolDisconnect("Bad global request");
  // Port 0 asks the server to pick one, and the pick is reported in the reply. Without a reply the
  // client could never learn it, so nothing is opened.
  if (port == 0 && !wantReply) return 1;
  const std::string refused = "Port forwarding refused for " +
                              NeutralizeClientText(address.view()) + ":" + std::to_string(port);
  if (!ChannelRoom(ChannelCap::kListener, refused)) return wantReply ? RequestReply(false) : 1;
  // The range is tested before narrowing: 65558 cut to 16 bits would be 22 and would be compared
  // as another port.
  if (port <= UINT16_MAX && m_server.IsServerPort(static_cast<uint16_t>(port))) {
    SessionLog(5, refused + ": a port of this server");
    return wantReply ? RequestReply(false) : 1;
  }
  auto listener = std::make_unique<CSSH2ChannelForward>(this);
  // The listener enters the table only once it is bound; on failure it is destroyed with its
  // pointer on return.
  const std::optional<uint16_t> bound = listener->Listen(std::string(address.view()), port);
  if (!bound) {
    SessionLog(6, refused);
    return wantReply ? RequestReply(false) : 1;
  }
  AddChannel(std::move(listener));
  if (!wantReply) return 1;
  m_packets.StartPacket(SSH_MSG_REQUEST_SUCCESS);
  // The port belongs in the reply only if the client asked for 0; otherwise the success message
  // has no body.
  if (port == 0) m_packets.PutInt(*bound);
  return SendMessage() ? 1 : 0;
}

// A listener matches when both its bind address text and its port equal the request's; the address
// is compared as text, without resolving it.
int CSSHUser::CancelForwardRequest(bool wantReply) {
  const SecureBytes address = m_packets.GetString();
  const uint32_t port = m_packets.GetInt();
  if (m_packets.Incoming().Truncated()) return ProtocolDisconnect("Bad global request");
  for (const auto& channel : m_channels) {
    auto* forward = dynamic_cast<CSSH2ChannelForward*>(channel.get());
    if (forward == nullptr || !forward->IsListener()) continue;
    if (forward->BindText() != address.view() || forward->BindPort() != port) continue;
    DropChannel(*forward);
    // The loop has to stop here, because DropChannel erased from the vector it is walking.
    break;
  }
  return wantReply ? RequestReply(true) : 1;
}

// Handles "session" itself and passes "direct-tcpip" on with its extra fields still unread. Any
// other type is refused, and the session goes on.
int CSSHUser::ChannelOpen() {
  const SecureBytes type = m_packets.GetString();
  const uint32_t sender = m_packets.GetInt();
  const uint32_t window = m_packets.GetInt();
  const uint32_t maxPacket = m_packets.GetInt();
  if (m_packets.Incoming().Truncated()) return ProtocolDisconnect("Bad channel open");
  Trace("ChannelOpen::service request = " + NeutralizeClientText(type.view()) + "\r\n");
  if (m_loginName.empty()) return DisconnectNoUser();
  if (type.view() == "direct-tcpip") return OpenDirectTcpip(sender, window, maxPacket);
  if (type.view() != "session") return OpenFailure(sender, kOpenConnectFailed, "");
  if (!ChannelRoom(ChannelCap::kSession, "Channel open refused"))
    return OpenFailure(sender, kOpenResourceShortage, "Too many channels");
  auto opened = std::make_unique<CSSH2Channel>(this);
  // The 0 is a placeholder: AddChannel assigns the local id and keeps the client's.
  opened->SetIds(0, sender);
  opened->SetRemoteWindow(window, maxPacket);
  CSSH2Channel& channel = AddChannel(std::move(opened));
  m_packets.StartPacket(SSH_MSG_CHANNEL_OPEN_CONFIRMATION);
  // The client's number comes first, to address the message, then the server's, which the client
  // must use from now on.
  m_packets.PutInt(channel.RemoteId());
  m_packets.PutInt(channel.LocalId());
  m_packets.PutInt(channel.LocalWindow());
  m_packets.PutInt(kChannelMaxPacket);
  return SendMessage() ? 1 : 0;
}

// Opens the channel without answering yet: returning 1 only means that the session goes on while
// the connect runs.
int CSSHUser::OpenDirectTcpip(uint32_t sender, uint32_t window, uint32_t maxPacket) {
  const SecureBytes host = m_packets.GetString();
  const uint32_t port = m_packets.GetInt();
  // The originator's address and port are read only so that the truncation check covers the whole
  // message.
  static_cast<void>(m_packets.GetString());
  static_cast<void>(m_packets.GetInt());
  if (m_packets.Incoming().Truncated()) return ProtocolDisconnect("Bad channel open");
  if (IsBadHostName(host.view())) {
    SessionLog(5, "Forwarding refused: bad host name " + NeutralizeClientText(host.view()));
    return OpenFailure(sender, kOpenConnectFailed, "Bad host name");
  }
  if (!ChannelRoom(ChannelCap::kForward, "Forwarding to " + NeutralizeClientText(host.view()) +
                                             ":" + std::to_string(port) + " refused"))
    return OpenFailure(sender, kOpenResourceShortage, "Too many channels");
  auto forward = std::make_unique<CSSH2ChannelForward>(this);
  forward->SetIds(0, sender);
  forward->SetRemoteWindow(window, maxPacket);
  // The channel joins the table before the connect starts, so it already has its owner and local
  // id when the outcome arrives. The cast holds because the object was created just above.
  auto& channel = static_cast<CSSH2ChannelForward&>(AddChannel(std::move(forward)));
  // The answer comes from the connect's outcome.
  channel.StartConnect(std::string(host.view()), port);
  return 1;
}

// Answers an open that the server offered. The client's number for the channel, its window and its
// packet limit become known only here, so the lookup goes by the server's number among the offered
// channels.
int CSSHUser::ChannelOpenConfirmation() {
  const uint32_t recipient = m_packets.GetInt();
  const uint32_t sender = m_packets.GetInt();
  const uint32_t window = m_packets.GetInt();
  const uint32_t maxPacket = m_packets.GetInt();
  if (m_packets.Incoming().Truncated()) return ProtocolDisconnect("Bad open confirmation");
  CSSH2ChannelForward* forward = FindOfferedChannel(recipient);
  if (forward == nullptr) return ChannelReply(SSH_MSG_CHANNEL_FAILURE, recipient);
  forward->Confirmed(sender, window, maxPacket);
  return 1;
}

// Only the recipient is read; the client's reason code and text are not used.
int CSSHUser::ChannelOpenFailure() {
  const uint32_t recipient = m_packets.GetInt();
  if (m_packets.Incoming().Truncated()) return ProtocolDisconnect("Bad open failure");
  CSSH2ChannelForward* forward = FindOfferedChannel(recipient);
  if (forward == nullptr) return ChannelReply(SSH_MSG_CHANNEL_FAILURE, recipient);
  // The client refused a forwarded connection: it ends here.
  DropChannel(*forward);
  return 1;
}

int CSSHUser::ChannelWindowAdjust() {
  const uint32_t recipient = m_packets.GetInt();
  const uint32_t bytes = m_packets.GetInt();
  if (m_packets.Incoming().Truncated()) return ProtocolDisconnect("Bad window adjust");
  CSSH2Channel* channel = FindChannelByLocalId(recipient);
  if (channel == nullptr) return ChannelReply(SSH_MSG_CHANNEL_FAILURE, recipient);
  // RFC 4254 limits a window to 2^32 - 1 bytes, so adding 1000 to 4294967000 would break the
  // protocol.
  if (!channel->GrowRemoteWindow(bytes)) return ProtocolDisconnect("Channel window overflow");
  // Output that waited for window can move now, without waiting for another event.
  PumpChannelOutput();
  return 1;
}

// Only stores the data and marks it pending; ProcessChannelInput hands it to the channel later.
// Data after EOF or beyond the window ends the session.
int CSSHUser::ChannelData() {
  const uint32_t recipient = m_packets.GetInt();
  uint32_t length = 0;
  const SecureBytes data = m_packets.GetString(&length);
  if (m_packets.Incoming().Truncated()) return ProtocolDisconnect("Bad channel data");
  CSSH2Channel* channel = FindChannelByLocalId(recipient);
  if (channel == nullptr) {
    Trace("OnReceive::ChannelData failed, channel not found\r\n");
    return ChannelReply(SSH_MSG_CHANNEL_FAILURE, recipient);
  }
  m_socket->AddBytesReceived(length);
  if (channel->EofReceived()) return ProtocolDisconnect("Channel data after EOF");
  if (!channel->TakeData(data.span())) return ProtocolDisconnect("Channel window exceeded");
  SetChannelDataPending();
  return 1;
}

int CSSHUser::ChannelEof() {
  const uint32_t recipient = m_packets.GetInt();
  if (m_packets.Incoming().Truncated()) return ProtocolDisconnect("Bad channel EOF");
  CSSH2Channel* channel = FindChannelByLocalId(recipient);
  if (channel == nullptr) return ChannelReply(SSH_MSG_CHANNEL_FAILURE, recipient);
  // Just a mark: HandInput reports the EOF once the data received before it has been consumed.
  channel->MarkEofReceived();
  SetChannelDataPending();
  return 1;
}

}  // namespace ssh
