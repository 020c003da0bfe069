// The message table of a session: which state each message needs, its handler, and the
// service request.
#include "ssh/server/SshTransport.h"

#include "ssh/server/CSSHDCom.h"
#include "ssh/server/CSSHUser.h"
#include "ssh/transport/SshMessages.h"
#include "text/ProtocolText.h"

namespace ssh {
namespace {

// Puts the message number after the reason, for example "Unexpected message 50".
std::string WithNumber(std::string_view text, uint8_t number) {
  return std::string(text) + " " + std::to_string(number);
}

// The handler of a message, in the session itself or in one of its parts.
template <int (CSSHUser::*Handler)()>
int OfSession(CSSHUser& session) {
  // The member is a template argument, so each instance is an ordinary function taking the
  // session. That gives handlers of four different classes one pointer type in the message table.
  return (session.*Handler)();
}

template <int (SshTransport::*Handler)()>
int OfTransport(CSSHUser& session) {
  return (session.Transport().*Handler)();
}

template <int (SshUserAuth::*Handler)()>
int OfAuth(CSSHUser& session) {
  return (session.Auth().*Handler)();
}

template <int (SshChannelTable::*Handler)()>
int OfChannels(CSSHUser& session) {
  return (session.Channels().*Handler)();
}

}  // namespace

// A message the loop handles: the state it needs, its handler and its trace label.
struct SshTransport::MessageRow {
  uint8_t number;
  Gate gate;
  int (*handler)(CSSHUser& session);
  // nullptr keeps the message out of the trace, whatever the settings say.
  const char* trace;
};

// Returns nullptr for a number without a row. Dispatch still runs such a number through RefusalOf
// before it answers UNIMPLEMENTED, so an unknown message in the wrong state ends the connection
// instead.
const SshTransport::MessageRow* SshTransport::FindRow(uint8_t number) {
  // The two REPLY messages are ones a server sends, not receives. They have rows so that they
  // reach UnexpectedKexMessage rather than the UNIMPLEMENTED answer.
  static constexpr MessageRow kRows[] = {
      {SSH_MSG_DISCONNECT, Gate::kTransport, &OfSession<&CSSHUser::DisconnectReceived>,
       "Disconnect"},
      {SSH_MSG_IGNORE, Gate::kTransport, &OfTransport<&SshTransport::Ignore>, nullptr},
      {SSH_MSG_UNIMPLEMENTED, Gate::kTransport, &OfTransport<&SshTransport::Ignore>, nullptr},
      {SSH_MSG_DEBUG, Gate::kTransport, &OfTransport<&SshTransport::Ignore>, nullptr},
      {SSH_MSG_SERVICE_REQUEST, Gate::kService, &OfTransport<&SshTransport::ServiceRequest>,
       "ServiceRequest"},
      {SSH_MSG_KEXINIT, Gate::kKex, &OfTransport<&SshTransport::KexInitMessage>, "KexInit"},
      {SSH_MSG_NEWKEYS, Gate::kKex, &OfTransport<&SshTransport::NewKeysMessage>, "NewKeys"},
      {SSH_MSG_KEXDH_INIT, Gate::kKex, &OfTransport<&SshTransport::KexDhInitMessage>, nullptr},
      {SSH_MSG_KEXDH_REPLY, Gate::kKex, &OfTransport<&SshTransport::UnexpectedKexMessage>, nullptr},
      {SSH_MSG_KEX_DH_GEX_INIT, Gate::kKex, &OfTransport<&SshTransport::GexInitMessage>, nullptr},
      {SSH_MSG_KEX_DH_GEX_REPLY, Gate::kKex, &OfTransport<&SshTransport::UnexpectedKexMessage>,
       nullptr},
      {SSH_MSG_KEX_DH_GEX_REQUEST, Gate::kKex, &OfTransport<&SshTransport::GexRequestMessage>,
       nullptr},
      {SSH_MSG_USERAUTH_REQUEST, Gate::kUserAuth, &OfAuth<&SshUserAuth::Request>,
       "UserAuthRequest"},
      {SSH_MSG_GLOBAL_REQUEST, Gate::kConnection, &OfChannels<&SshChannelTable::GlobalRequest>,
       "GlobalRequest"},
      {SSH_MSG_CHANNEL_OPEN, Gate::kConnection, &OfChannels<&SshChannelTable::Open>, "ChannelOpen"},
      {SSH_MSG_CHANNEL_OPEN_CONFIRMATION, Gate::kConnection,
       &OfChannels<&SshChannelTable::OpenConfirmation>, "ChannelOpenConfirmation"},
      {SSH_MSG_CHANNEL_OPEN_FAILURE, Gate::kConnection, &OfChannels<&SshChannelTable::OpenFailure>,
       "ChannelOpenFailure"},
      {SSH_MSG_CHANNEL_WINDOW_ADJUST, Gate::kConnection,
       &OfChannels<&SshChannelTable::WindowAdjust>, "ChannelWindowAdjust"},
      {SSH_MSG_CHANNEL_DATA, Gate::kConnection, &OfChannels<&SshChannelTable::Data>, nullptr},
      {SSH_MSG_CHANNEL_EOF, Gate::kConnection, &OfChannels<&SshChannelTable::Eof>, "ChannelEof"},
      {SSH_MSG_CHANNEL_CLOSE, Gate::kConnection, &OfChannels<&SshChannelTable::Close>,
       "ChannelClose"},
      {SSH_MSG_CHANNEL_REQUEST, Gate::kConnection, &OfChannels<&SshChannelTable::Request>,
       "ChannelRequest"},
  };
  for (const MessageRow& row : kRows) {
    if (row.number == number) return &row;
  }
  return nullptr;
}

// Finds the gate of a number without a row from its range alone. The tests run upwards, so each
// needs only its upper bound, and the order must stay.
SshTransport::Gate SshTransport::GateOf(uint8_t number) {
  if (number < kFirstKexMessage) return Gate::kTransport;
  if (number <= kLastKexMessage) return Gate::kKex;
  if (number <= kLastUserAuthMessage) return Gate::kUserAuth;
  if (number <= kLastConnectionMessage) return Gate::kConnection;
  return Gate::kOther;
}

// Looks only at the state of the session and changes nothing, so Dispatch can call it before
// anything else. A row's own gate goes before the range: SERVICE_REQUEST has a stricter one than
// its neighbours.
const char* SshTransport::RefusalOf(uint8_t number, const MessageRow* row) const {
  const Gate gate = row != nullptr ? row->gate : GateOf(number);
  // Strict key exchange: from the client's first KEXINIT to the first NEWKEYS only the messages
  // of the exchange (and DISCONNECT) may come.
  if (strictKex_ && !firstNewKeysDone_ && number != SSH_MSG_DISCONNECT &&
      (gate != Gate::kKex || row == nullptr)) {
    // This also stops IGNORE, DEBUG and exchange numbers without a row, which the gates below
    // would let pass.
    return "Strict key exchange violation: unexpected message";
  }
  // Tests the phase and not kexInitSent_: after the server's KEXINIT has gone out, the client may
  // still have ordinary messages on the way, and these are allowed until its own KEXINIT arrives.
  const bool exchanging = kexPhase_ != KexPhase::kIdle;
  switch (gate) {
    case Gate::kTransport:
    // The order of messages within an exchange is not judged here; each of them goes on to its
    // handler.
    case Gate::kKex:
      return nullptr;
    case Gate::kService:
    case Gate::kOther:
      // Besides the first NEWKEYS, these need that no exchange is running, so a service request in
      // the middle of a re-key is refused.
      return !firstNewKeysDone_ || exchanging ? "Unexpected message" : nullptr;
    case Gate::kUserAuth:
      return !userAuthAccepted_ || exchanging ? "Unexpected message" : nullptr;
    case Gate::kConnection:
      return !session_.IsAuthenticated() || exchanging ? "Unexpected message" : nullptr;
  }
  return "Unexpected message";
}

// Takes one message through a fixed order: the refusal check, the count before the first KEXINIT,
// the answer to unknown numbers, then the handler. A refused message therefore reaches neither the
// count nor a handler.
int SshTransport::Dispatch(uint8_t number) {
  const MessageRow* row = FindRow(number);
  if (const char* refusal = RefusalOf(number, row))
    return session_.ProtocolDisconnect(WithNumber(refusal, number));
  if (clientKexInits_ == 0 && number != SSH_MSG_KEXINIT && number != SSH_MSG_DISCONNECT)
    ++messagesBeforeKexInit_;
  // An unknown number that its gate allows does not end the session; the client is told and the
  // loop goes on.
  if (row == nullptr) return Unimplemented();

  const bool tracing = row->trace != nullptr && !session_.Server().GetSettings().traceFile.empty();
  if (tracing) session_.TraceLine(std::string("OnReceive::") + row->trace + " start\r\n");
  int result = 0;
  // The socket's hold flag is up just while this handler runs, and comes down whether the handler
  // returns 1 or 0.
  if (number == SSH_MSG_CHANNEL_WINDOW_ADJUST) {
    session_.Socket().SetHoldFlag();
    result = row->handler(session_);
    session_.Socket().ClearHoldFlag();
  } else {
    result = row->handler(session_);
  }
  // The end line is left out when the handler returned 0, so a start without an end marks the
  // message that ended the read.
  if (tracing && result != 0)
    session_.TraceLine(std::string("OnReceive::") + row->trace + " end\r\n");
  return result;
}

int SshTransport::Unimplemented() {
  session_.TraceLine("OnReceive::ERROR: PACKET TYPE NOT IMPLEMENTED\r\n");
  // RFC 4253 section 11.4: the sequence number of the packet not understood.
  Packets().StartPacket(SSH_MSG_UNIMPLEMENTED);
  // The receive counter has already moved past this packet: for packet 7 it stands at 8, and 7 is
  // sent back.
  Packets().PutInt(Packets().ReceiveSequence() - 1);
  return session_.SendMessage() ? 1 : 0;
}

// Defined here because the header only declares CSSHUser and cannot call into it.
CSSHPacketLayer& SshTransport::Packets() const {
  return session_.Packets();
}

// Accepts the one service "ssh-userauth"; another name ends the connection. The connection
// protocol is not requested here but opens once the user is authenticated.
int SshTransport::ServiceRequest() {
  const bool tracing = !session_.Server().GetSettings().traceFile.empty();
  if (tracing) session_.TraceLine("ServiceRequest::read string\r\n");
  uint32_t len = 0;
  const SecureBytes name = Packets().GetString(&len);
  if (Packets().Incoming().Truncated()) return 0;
  // The name comes from the client, so it passes through NeutralizeClientText before it enters the
  // trace.
  if (tracing)
    session_.TraceLine("ServiceRequest::string is " + NeutralizeClientText(name.view()) + "\r\n");
  if (name.view() == "ssh-userauth") {
    Packets().StartPacket(SSH_MSG_SERVICE_ACCEPT);
    Packets().PutCString("ssh-userauth");
    // Opens the kUserAuth gate in RefusalOf; before this, a USERAUTH_REQUEST ends the connection.
    userAuthAccepted_ = true;
    return session_.SendMessage() ? 1 : 0;
  }
  if (tracing) session_.TraceLine("ServiceRequest::just before protocoldisconnect\r\n");
  return session_.ProtocolDisconnect("Bad service request.");
}

}  // namespace ssh
