#include "ssh/server/CSSHUser.h"

#include <cerrno>

#include "common/SystemInfo.h"
#include "platform/WinsockError.h"
#include "ssh/server/CSSHDCom.h"
#include "ssh/transport/SshMessages.h"

namespace ssh {
namespace {

// One read takes at most this many bytes less one.
constexpr size_t kReceiveArea = 32768;

std::string WithNumber(std::string_view text, uint8_t number) {
  return std::string(text) + " " + std::to_string(number);
}

// The handler of a message, in the session itself or in one of its parts.
template <int (CSSHUser::*Handler)()>
int Own(CSSHUser& session) {
  return (session.*Handler)();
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
struct CSSHUser::MessageRow {
  uint8_t number;
  Gate gate;
  int (*handler)(CSSHUser& session);
  const char* trace;
};

const CSSHUser::MessageRow* CSSHUser::FindRow(uint8_t number) {
  static constexpr MessageRow kRows[] = {
      {SSH_MSG_DISCONNECT, Gate::kTransport, &Own<&CSSHUser::DisconnectReceived>, "Disconnect"},
      {SSH_MSG_IGNORE, Gate::kTransport, &Own<&CSSHUser::Ignore>, nullptr},
      {SSH_MSG_UNIMPLEMENTED, Gate::kTransport, &Own<&CSSHUser::Ignore>, nullptr},
      {SSH_MSG_DEBUG, Gate::kTransport, &Own<&CSSHUser::Ignore>, nullptr},
      {SSH_MSG_SERVICE_REQUEST, Gate::kService, &Own<&CSSHUser::ServiceRequest>, "ServiceRequest"},
      {SSH_MSG_KEXINIT, Gate::kKex, &Own<&CSSHUser::KexInitMessage>, "KexInit"},
      {SSH_MSG_NEWKEYS, Gate::kKex, &Own<&CSSHUser::NewKeysMessage>, "NewKeys"},
      {SSH_MSG_KEXDH_INIT, Gate::kKex, &Own<&CSSHUser::KexDhInitMessage>, nullptr},
      {SSH_MSG_KEXDH_REPLY, Gate::kKex, &Own<&CSSHUser::UnexpectedKexMessage>, nullptr},
      {SSH_MSG_KEX_DH_GEX_INIT, Gate::kKex, &Own<&CSSHUser::GexInitMessage>, nullptr},
      {SSH_MSG_KEX_DH_GEX_REPLY, Gate::kKex, &Own<&CSSHUser::UnexpectedKexMessage>, nullptr},
      {SSH_MSG_KEX_DH_GEX_REQUEST, Gate::kKex, &Own<&CSSHUser::GexRequestMessage>, nullptr},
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

CSSHUser::Gate CSSHUser::GateOf(uint8_t number) {
  if (number < kFirstKexMessage) return Gate::kTransport;
  if (number <= kLastKexMessage) return Gate::kKex;
  if (number <= kLastUserAuthMessage) return Gate::kUserAuth;
  if (number <= kLastConnectionMessage) return Gate::kConnection;
  return Gate::kOther;
}

const char* CSSHUser::RefusalOf(uint8_t number, const MessageRow* row) const {
  const Gate gate = row != nullptr ? row->gate : GateOf(number);
  // Strict key exchange: from the client's first KEXINIT to the first NEWKEYS only the messages
  // of the exchange (and DISCONNECT) may come.
  if (strictKex_ && !firstNewKeysDone_ && number != SSH_MSG_DISCONNECT &&
      (gate != Gate::kKex || row == nullptr)) {
    return "Strict key exchange violation: unexpected message";
  }
  const bool exchanging = kexPhase_ != KexPhase::kIdle;
  switch (gate) {
    case Gate::kTransport:
    case Gate::kKex:
      return nullptr;
    case Gate::kService:
    case Gate::kOther:
      return !firstNewKeysDone_ || exchanging ? "Unexpected message" : nullptr;
    case Gate::kUserAuth:
      return !userAuthAccepted_ || exchanging ? "Unexpected message" : nullptr;
    case Gate::kConnection:
      return !authenticated_ || exchanging ? "Unexpected message" : nullptr;
  }
  return "Unexpected message";
}

int CSSHUser::Dispatch(uint8_t number) {
  const MessageRow* row = FindRow(number);
  if (const char* refusal = RefusalOf(number, row)) return ProtocolDisconnect(WithNumber(refusal, number));
  if (clientKexInits_ == 0 && number != SSH_MSG_KEXINIT && number != SSH_MSG_DISCONNECT)
    ++messagesBeforeKexInit_;
  if (row == nullptr) return Unimplemented();

  const bool tracing = row->trace != nullptr && !server_.GetSettings().traceFile.empty();
  if (tracing) Trace(std::string("OnReceive::") + row->trace + " start\r\n");
  int result = 0;
  if (number == SSH_MSG_CHANNEL_WINDOW_ADJUST) {
    socket_->SetHoldFlag();
    result = row->handler(*this);
    socket_->ClearHoldFlag();
  } else {
    result = row->handler(*this);
  }
  if (tracing && result != 0) Trace(std::string("OnReceive::") + row->trace + " end\r\n");
  return result;
}

int CSSHUser::Unimplemented() {
  Trace("OnReceive::ERROR: PACKET TYPE NOT IMPLEMENTED\r\n");
  // RFC 4253 section 11.4: the sequence number of the packet not understood.
  packets_.StartPacket(SSH_MSG_UNIMPLEMENTED);
  packets_.PutInt(packets_.ReceiveSequence() - 1);
  return SendMessage() ? 1 : 0;
}

void CSSHUser::OnReceive(int error, CSimpleSocketCallback<CSSHUser>&) {
  const bool tracing = !server_.GetSettings().traceFile.empty();
  if (tracing) Trace("OnReceive::err = " + std::to_string(error) + "\r\n");
  if (notStarted_) {
    static_cast<void>(socket_->PostNotify(kFdRead));
    return;
  }
  if (!socket_->HasSocket() || closeRequested_) return;

  uint8_t area[kReceiveArea];
  const int got = socket_->Receive(area, kReceiveArea - 1);
  if (got < 0 && socket_->LastError() == platform::WinsockErrorFromErrno(EAGAIN)) return;
  if (got <= 0) {
    if (got < 0 && disconnectReason_ == 0 && server_.IsRunning()) {
      const int code = socket_->LastError();
      SessionLog(5, "Connection lost (" + std::to_string(code) + ")");
      SessionLog(5, GetErrorText(code));
    }
    socket_->CloseSocket();
    RequestClose();
    return;
  }
  if (state_ > kStateProcessing && state_ != kStateSending) SetState(kStateSending);
  if (server_.GetSettings().protocolMode != CSSHDCom::kProtocolSsh2) return;

  const uint8_t* data = area;
  auto length = static_cast<uint32_t>(got);
  if (!identificationExchanged_) {
    if (tracing) Trace("OnReceive::Before ExchangeIdentification\r\n");
    const int used = ExchangeIdentification(data, length);
    if (tracing) Trace("OnReceive::After ExchangeIdentification\r\n");
    if (used == 0 || !identificationExchanged_) return;
    SendKexInit();
    data += used;
    length -= static_cast<uint32_t>(used);
  }
  if (state_ < kStateProcessing) SetState(kStateProcessing);
  if (length != 0) packets_.AppendInput(data, length);

  for (;;) {
    const uint8_t number = packets_.ReadPacket();
    if (tracing) Trace("OnReceive::packet type = " + std::to_string(number) + "\r\n");
    if (number == 0) break;
    if (number == CSSHPacketLayer::kMalformed) {
      Trace("OnReceive::packet type 255 - serious error\r\n");
      socket_->CloseSocket();
      SessionLog(5, "packet type 255 - error");
      RequestClose();
      return;
    }
    if (Dispatch(number) == 0 || closeRequested_) return;
  }
  CheckRekeyLimits();

  if (channels_.InputPending()) channels_.ProcessInput();
  if (closed_ && !socket_->PostNotify(kFdClose)) socket_->CloseSocket();
}

}  // namespace ssh
