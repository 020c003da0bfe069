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

}  // namespace

// A message the loop handles: the state it needs, its handler and its trace label.
struct CSSHUser::MessageRow {
  uint8_t number;
  Gate gate;
  int (CSSHUser::*handler)();
  const char* trace;
};

const CSSHUser::MessageRow* CSSHUser::FindRow(uint8_t number) {
  static constexpr MessageRow kRows[] = {
      {SSH_MSG_DISCONNECT, Gate::kTransport, &CSSHUser::DisconnectReceived, "Disconnect"},
      {SSH_MSG_IGNORE, Gate::kTransport, &CSSHUser::Ignore, nullptr},
      {SSH_MSG_UNIMPLEMENTED, Gate::kTransport, &CSSHUser::Ignore, nullptr},
      {SSH_MSG_DEBUG, Gate::kTransport, &CSSHUser::Ignore, nullptr},
      {SSH_MSG_SERVICE_REQUEST, Gate::kService, &CSSHUser::ServiceRequest, "ServiceRequest"},
      {SSH_MSG_KEXINIT, Gate::kKex, &CSSHUser::KexInitMessage, "KexInit"},
      {SSH_MSG_NEWKEYS, Gate::kKex, &CSSHUser::NewKeysMessage, "NewKeys"},
      {SSH_MSG_KEXDH_INIT, Gate::kKex, &CSSHUser::KexDhInitMessage, nullptr},
      {SSH_MSG_KEXDH_REPLY, Gate::kKex, &CSSHUser::UnexpectedKexMessage, nullptr},
      {SSH_MSG_KEX_DH_GEX_INIT, Gate::kKex, &CSSHUser::GexInitMessage, nullptr},
      {SSH_MSG_KEX_DH_GEX_REPLY, Gate::kKex, &CSSHUser::UnexpectedKexMessage, nullptr},
      {SSH_MSG_KEX_DH_GEX_REQUEST, Gate::kKex, &CSSHUser::GexRequestMessage, nullptr},
      {SSH_MSG_USERAUTH_REQUEST, Gate::kUserAuth, &CSSHUser::UserAuthRequest, "UserAuthRequest"},
      {SSH_MSG_GLOBAL_REQUEST, Gate::kConnection, &CSSHUser::GlobalRequest, "GlobalRequest"},
      {SSH_MSG_CHANNEL_OPEN, Gate::kConnection, &CSSHUser::ChannelOpen, "ChannelOpen"},
      {SSH_MSG_CHANNEL_OPEN_CONFIRMATION, Gate::kConnection, &CSSHUser::ChannelOpenConfirmation,
       "ChannelOpenConfirmation"},
      {SSH_MSG_CHANNEL_OPEN_FAILURE, Gate::kConnection, &CSSHUser::ChannelOpenFailure, "ChannelOpenFailure"},
      {SSH_MSG_CHANNEL_WINDOW_ADJUST, Gate::kConnection, &CSSHUser::ChannelWindowAdjust, "ChannelWindowAdjust"},
      {SSH_MSG_CHANNEL_DATA, Gate::kConnection, &CSSHUser::ChannelData, nullptr},
      {SSH_MSG_CHANNEL_EOF, Gate::kConnection, &CSSHUser::ChannelEof, "ChannelEof"},
      {SSH_MSG_CHANNEL_CLOSE, Gate::kConnection, &CSSHUser::ChannelClose, "ChannelClose"},
      {SSH_MSG_CHANNEL_REQUEST, Gate::kConnection, &CSSHUser::ChannelRequest, "ChannelRequest"},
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
  if (m_strictKex && !m_firstNewKeysDone && number != SSH_MSG_DISCONNECT && (gate != Gate::kKex || row == nullptr)) {
    return "Strict key exchange violation: unexpected message";
  }
  const bool exchanging = m_kexPhase != KexPhase::kIdle;
  switch (gate) {
    case Gate::kTransport:
    case Gate::kKex:
      return nullptr;
    case Gate::kService:
    case Gate::kOther:
      return !m_firstNewKeysDone || exchanging ? "Unexpected message" : nullptr;
    case Gate::kUserAuth:
      return !m_userAuthAccepted || exchanging ? "Unexpected message" : nullptr;
    case Gate::kConnection:
      return !m_authenticated || exchanging ? "Unexpected message" : nullptr;
  }
  return "Unexpected message";
}

int CSSHUser::Dispatch(uint8_t number) {
  const MessageRow* row = FindRow(number);
  if (const char* refusal = RefusalOf(number, row)) return ProtocolDisconnect(WithNumber(refusal, number));
  if (m_clientKexInits == 0 && number != SSH_MSG_KEXINIT && number != SSH_MSG_DISCONNECT) ++m_messagesBeforeKexInit;
  if (row == nullptr) return Unimplemented();

  const bool tracing = row->trace != nullptr && !m_server.GetSettings().traceFile.empty();
  if (tracing) Trace(std::string("OnReceive::") + row->trace + " start\r\n");
  int result = 0;
  if (number == SSH_MSG_CHANNEL_WINDOW_ADJUST) {
    m_socket->SetHoldFlag();
    result = (this->*row->handler)();
    m_socket->ClearHoldFlag();
  } else {
    result = (this->*row->handler)();
  }
  if (tracing && result != 0) Trace(std::string("OnReceive::") + row->trace + " end\r\n");
  return result;
}

int CSSHUser::Unimplemented() {
  Trace("OnReceive::ERROR: PACKET TYPE NOT IMPLEMENTED\r\n");
  // RFC 4253 section 11.4: the sequence number of the packet not understood.
  m_packets.StartPacket(SSH_MSG_UNIMPLEMENTED);
  m_packets.PutInt(m_packets.ReceiveSequence() - 1);
  return SendMessage() ? 1 : 0;
}

void CSSHUser::OnReceive(int error, CSimpleSocketCallback<CSSHUser>&) {
  const bool tracing = !m_server.GetSettings().traceFile.empty();
  if (tracing) Trace("OnReceive::err = " + std::to_string(error) + "\r\n");
  if (m_notStarted) {
    static_cast<void>(m_socket->PostNotify(kFdRead));
    return;
  }
  if (!m_socket->HasSocket() || m_closeRequested) return;

  uint8_t area[kReceiveArea];
  const int got = m_socket->Receive(area, kReceiveArea - 1);
  if (got < 0 && m_socket->LastError() == platform::WinsockErrorFromErrno(EAGAIN)) return;
  if (got <= 0) {
    if (got < 0 && m_disconnectReason == 0 && m_server.IsRunning()) {
      const int code = m_socket->LastError();
      SessionLog(5, "Connection lost (" + std::to_string(code) + ")");
      SessionLog(5, GetErrorText(code));
    }
    m_socket->CloseSocket();
    RequestClose();
    return;
  }
  if (m_state > kStateProcessing && m_state != kStateSending) SetState(kStateSending);
  if (m_server.GetSettings().protocolMode != CSSHDCom::kProtocolSsh2) return;

  const uint8_t* data = area;
  auto length = static_cast<uint32_t>(got);
  if (!m_identificationExchanged) {
    if (tracing) Trace("OnReceive::Before ExchangeIdentification\r\n");
    const int used = ExchangeIdentification(data, length);
    if (tracing) Trace("OnReceive::After ExchangeIdentification\r\n");
    if (used == 0 || !m_identificationExchanged) return;
    SendKexInit();
    data += used;
    length -= static_cast<uint32_t>(used);
  }
  if (m_state < kStateProcessing) SetState(kStateProcessing);
  if (length != 0) m_packets.AppendInput(data, length);

  for (;;) {
    const uint8_t number = m_packets.ReadPacket();
    if (tracing) Trace("OnReceive::packet type = " + std::to_string(number) + "\r\n");
    if (number == 0) break;
    if (number == CSSHPacketLayer::kMalformed) {
      Trace("OnReceive::packet type 255 - serious error\r\n");
      m_socket->CloseSocket();
      SessionLog(5, "packet type 255 - error");
      RequestClose();
      return;
    }
    if (Dispatch(number) == 0 || m_closeRequested) return;
  }
  CheckRekeyLimits();

  if (m_channelDataPending) ProcessChannelInput();
  if (m_closed && !m_socket->PostNotify(kFdClose)) m_socket->CloseSocket();
}

}  // namespace ssh
