// The connection protocol's messages (RFC 4254): channel opens, global requests, windows, data
// and EOF.
#include "ssh/server/SshChannelTable.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "ssh/server/CSSH2ChannelForward.h"
#include "ssh/server/CSSHDCom.h"
#include "ssh/server/CSSHUser.h"
#include "ssh/transport/SshMessages.h"
#include "text/ProtocolText.h"

namespace ssh {
namespace {

// Reason codes of the open failure message, numbered as in RFC 4254.
constexpr uint32_t kOpenConnectFailed = 2;
constexpr uint32_t kOpenResourceShortage = 4;

// A host name a look-up must never see: one with a NUL or another control byte.
bool IsBadHostName(std::string_view host) {
  return std::any_of(host.begin(), host.end(), IsClientControl);
}

}  // namespace

// `sender` is the client's own channel number from its open message, the only number both sides
// know when no channel came about. The empty string at the end is the language tag. Like the other
// senders here it gives 1 to go on and 0 when the message could not be sent.
int SshChannelTable::SendOpenFailure(uint32_t sender, uint32_t reason, std::string_view text) {
  Packets().StartPacket(SSH_MSG_CHANNEL_OPEN_FAILURE);
  Packets().PutInt(sender);
  Packets().PutInt(reason);
  Packets().PutCString(text);
  Packets().PutCString("");
  return session_.SendMessage() ? 1 : 0;
}

// Sends a message that carries nothing but a channel number. For a known channel that is
// RemoteId(), the client's number; for an unknown one the callers echo the number they received.
int SshChannelTable::Reply(uint8_t message, uint32_t recipient) {
  Packets().StartPacket(message);
  Packets().PutInt(recipient);
  return session_.SendMessage() ? 1 : 0;
}

// Carries no request name or number: the client matches replies to its global requests by their
// order, so a request that wants a reply must get exactly one.
int SshChannelTable::RequestReply(bool success) {
  Packets().StartPacket(success ? SSH_MSG_REQUEST_SUCCESS : SSH_MSG_REQUEST_FAILURE);
  return session_.SendMessage() ? 1 : 0;
}

// Reads the common fields and passes the rest of the packet to the handler of the request.
// Truncated() is asked once after a group of reads and before their values are used; the other
// handlers do the same. An unknown request is refused if it wants a reply and otherwise skipped,
// and the connection goes on.
int SshChannelTable::GlobalRequest() {
  const SecureBytes name = Packets().GetString();
  const bool wantReply = Packets().GetByte() != 0;
  if (Packets().Incoming().Truncated()) return session_.ProtocolDisconnect("Bad global request");
  if (name.view() == "tcpip-forward") return ForwardRequest(wantReply);
  if (name.view() == "cancel-tcpip-forward") return CancelForwardRequest(wantReply);
  return wantReply ? RequestReply(false) : 1;
}

// Opens a listener on the server for the client. The checks run from cheap to costly, and every
// refusal past the port 0 check is answered only if the client asked for a reply.
int SshChannelTable::ForwardRequest(bool wantReply) {
  const SecureBytes address = Packets().GetString();
  const uint32_t port = Packets().GetInt();
  if (Packets().Incoming().Truncated()) return session_.ProtocolDisconnect("Bad global request");
  // Port 0 lets the server choose, and the chosen port travels only in the reply; without one the
  // client could never learn it, so no listener is opened.
  if (port == 0 && !wantReply) return 1;
  const std::string refused = "Port forwarding refused for " +
                              NeutralizeClientText(address.view()) + ":" + std::to_string(port);
  if (!Room(Cap::kListener, refused)) return wantReply ? RequestReply(false) : 1;
  // The port has 32 bits on the wire. The range check must come before the cast, or 65558 would be
  // cut to 22 and compared as that port.
  if (port <= UINT16_MAX && session_.Server().IsServerPort(static_cast<uint16_t>(port))) {
    session_.SessionLog(5, refused + ": a port of this server");
    return wantReply ? RequestReply(false) : 1;
  }
  auto listener = std::make_unique<CSSH2ChannelForward>(&session_);
  // Listens before Add, so a listener that could not bind is destroyed on return and never enters
  // the table.
  const std::optional<uint16_t> bound = listener->Listen(std::string(address.view()), port);
  if (!bound) {
    session_.SessionLog(6, refused);
    return wantReply ? RequestReply(false) : 1;
  }
  Add(std::move(listener));
  if (!wantReply) return 1;
  Packets().StartPacket(SSH_MSG_REQUEST_SUCCESS);
  // The port is sent only for a request of port 0: if that was bound to 40000 the reply carries
  // 40000, while a request for 8080 gets a bare success.
  if (port == 0) Packets().PutInt(*bound);
  return session_.SendMessage() ? 1 : 0;
}

// Drops the first listener whose address text and port both equal the request's. The reply is
// success even when none matched.
int SshChannelTable::CancelForwardRequest(bool wantReply) {
  const SecureBytes address = Packets().GetString();
  const uint32_t port = Packets().GetInt();
  if (Packets().Incoming().Truncated()) return session_.ProtocolDisconnect("Bad global request");
  for (const auto& channel : channels_) {
    auto* forward = dynamic_cast<CSSH2ChannelForward*>(channel.get());
    if (forward == nullptr || !forward->IsListener()) continue;
    if (forward->BindText() != address.view() || forward->BindPort() != port) continue;
    // Drop erases from channels_ and so invalidates this loop's iterator; the loop has to be left
    // at once.
    Drop(*forward);
    break;
  }
  return wantReply ? RequestReply(true) : 1;
}

// Opens a session channel, or hands a direct-tcpip request on with the common fields already read.
// The login check comes before the type is looked at, so it covers both kinds.
int SshChannelTable::Open() {
  const SecureBytes type = Packets().GetString();
  const uint32_t sender = Packets().GetInt();
  const uint32_t window = Packets().GetInt();
  const uint32_t maxPacket = Packets().GetInt();
  if (Packets().Incoming().Truncated()) return session_.ProtocolDisconnect("Bad channel open");
  session_.TraceLine("ChannelOpen::service request = " + NeutralizeClientText(type.view()) +
                     "\r\n");
  if (session_.LoginName().empty()) return session_.DisconnectNoUser();
  if (type.view() == "direct-tcpip") return OpenDirectTcpip(sender, window, maxPacket);
  if (type.view() != "session") return SendOpenFailure(sender, kOpenConnectFailed, "");
  if (!Room(Cap::kSession, "Channel open refused"))
    return SendOpenFailure(sender, kOpenResourceShortage, "Too many channels");
  auto opened = std::make_unique<CSSH2Channel>(&session_);
  // The local id 0 is a placeholder: Add gives the channel its real number and keeps the client's.
  opened->SetIds(0, sender);
  opened->SetRemoteWindow(window, maxPacket);
  CSSH2Channel& channel = Add(std::move(opened));
  Packets().StartPacket(SSH_MSG_CHANNEL_OPEN_CONFIRMATION);
  // The client's number goes first as the recipient, then ours, which the client will put into its
  // later messages for this channel.
  Packets().PutInt(channel.RemoteId());
  Packets().PutInt(channel.LocalId());
  Packets().PutInt(channel.LocalWindow());
  Packets().PutInt(kChannelMaxPacket);
  return session_.SendMessage() ? 1 : 0;
}

int SshChannelTable::OpenDirectTcpip(uint32_t sender, uint32_t window, uint32_t maxPacket) {
  const SecureBytes host = Packets().GetString();
  const uint32_t port = Packets().GetInt();
  // The originator's address and port are not used, but reading them lets the truncation check
  // cover the whole request.
  static_cast<void>(Packets().GetString());
  static_cast<void>(Packets().GetInt());
  if (Packets().Incoming().Truncated()) return session_.ProtocolDisconnect("Bad channel open");
  if (IsBadHostName(host.view())) {
    session_.SessionLog(5,
                        "Forwarding refused: bad host name " + NeutralizeClientText(host.view()));
    return SendOpenFailure(sender, kOpenConnectFailed, "Bad host name");
  }
  if (!Room(Cap::kForward, "Forwarding to " + NeutralizeClientText(host.view()) + ":" +
                               std::to_string(port) + " refused"))
    return SendOpenFailure(sender, kOpenResourceShortage, "Too many channels");
  auto forward = std::make_unique<CSSH2ChannelForward>(&session_);
  forward->SetIds(0, sender);
  forward->SetRemoteWindow(window, maxPacket);
  // Added before the connect starts, so the channel already has its number and its place in the
  // table when the outcome arrives. The cast is sound because Add returns the very object passed
  // in.
  auto& channel = static_cast<CSSH2ChannelForward&>(Add(std::move(forward)));
  // The answer comes from the connect's outcome.
  channel.StartConnect(std::string(host.view()), port);
  return 1;
}

// The client accepts a channel that this server offered. Only a forward that is still Offered()
// matches; any other number gets a failure message and the connection stays up.
int SshChannelTable::OpenConfirmation() {
  const uint32_t recipient = Packets().GetInt();
  const uint32_t sender = Packets().GetInt();
  const uint32_t window = Packets().GetInt();
  const uint32_t maxPacket = Packets().GetInt();
  if (Packets().Incoming().Truncated()) return session_.ProtocolDisconnect("Bad open confirmation");
  CSSH2ChannelForward* forward = FindOffered(recipient);
  if (forward == nullptr) return Reply(SSH_MSG_CHANNEL_FAILURE, recipient);
  forward->Confirmed(sender, window, maxPacket);
  return 1;
}

int SshChannelTable::OpenFailure() {
  const uint32_t recipient = Packets().GetInt();
  if (Packets().Incoming().Truncated()) return session_.ProtocolDisconnect("Bad open failure");
  CSSH2ChannelForward* forward = FindOffered(recipient);
  if (forward == nullptr) return Reply(SSH_MSG_CHANNEL_FAILURE, recipient);
  // The client refused a forwarded connection: it ends here.
  Drop(*forward);
  return 1;
}

// Output that stopped on an empty window has nothing else here to wake it, so the pump runs right
// after the window grows. A window that cannot take the increase ends the connection.
int SshChannelTable::WindowAdjust() {
  const uint32_t recipient = Packets().GetInt();
  const uint32_t bytes = Packets().GetInt();
  if (Packets().Incoming().Truncated()) return session_.ProtocolDisconnect("Bad window adjust");
  CSSH2Channel* channel = FindByLocalId(recipient);
  if (channel == nullptr) return Reply(SSH_MSG_CHANNEL_FAILURE, recipient);
  if (!channel->GrowRemoteWindow(bytes))
    return session_.ProtocolDisconnect("Channel window overflow");
  PumpOutput();
  return 1;
}

// Only queues the bytes in the channel; they are worked on later, when ProcessInput calls
// HandInput. Data after EOF or beyond the granted window breaks the protocol and disconnects,
// whereas data for an unknown channel gets only a failure message.
int SshChannelTable::Data() {
  const uint32_t recipient = Packets().GetInt();
  uint32_t length = 0;
  const SecureBytes data = Packets().GetString(&length);
  if (Packets().Incoming().Truncated()) return session_.ProtocolDisconnect("Bad channel data");
  CSSH2Channel* channel = FindByLocalId(recipient);
  if (channel == nullptr) {
    session_.TraceLine("OnReceive::ChannelData failed, channel not found\r\n");
    return Reply(SSH_MSG_CHANNEL_FAILURE, recipient);
  }
  session_.Socket().AddBytesReceived(length);
  if (channel->EofReceived()) return session_.ProtocolDisconnect("Channel data after EOF");
  if (!channel->TakeData(data.span()))
    return session_.ProtocolDisconnect("Channel window exceeded");
  inputPending_ = true;
  return 1;
}

// Only marks the channel. HandInput delivers the EOF once the queued input is used up, so data
// sent ahead of it is not lost.
int SshChannelTable::Eof() {
  const uint32_t recipient = Packets().GetInt();
  if (Packets().Incoming().Truncated()) return session_.ProtocolDisconnect("Bad channel EOF");
  CSSH2Channel* channel = FindByLocalId(recipient);
  if (channel == nullptr) return Reply(SSH_MSG_CHANNEL_FAILURE, recipient);
  channel->MarkEofReceived();
  inputPending_ = true;
  return 1;
}

}  // namespace ssh
