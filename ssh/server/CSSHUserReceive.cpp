// The read loop of a session: the identification line, then every packet to the transport.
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

}  // namespace

void CSSHUser::OnReceive(int error, CSimpleSocketCallback<CSSHUser>&) {
  const bool tracing = !server_.GetSettings().traceFile.empty();
  if (tracing) Trace("OnReceive::err = " + std::to_string(error) + "\r\n");
  // The data stays in the socket and the read event is posted again, so input that arrives before
  // the session has started is not lost.
  if (notStarted_) {
    static_cast<void>(socket_->PostNotify(kFdRead));
    return;
  }
  if (!socket_->HasSocket() || closeRequested_) return;

  uint8_t area[kReceiveArea];
  const int got = socket_->Receive(area, kReceiveArea - 1);
  // Nothing to read just now is no failure; the connection stays open for the next event.
  if (got < 0 && socket_->LastError() == platform::WinsockErrorFromErrno(EAGAIN)) return;
  // Zero means that the peer closed the connection, which ends the session without a log line. A
  // negative result is logged only when no disconnect reason is set and the server still runs, so
  // an ending from this side is not reported as a lost connection.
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
  if (!transport_.IdentificationExchanged()) {
    if (tracing) Trace("OnReceive::Before ExchangeIdentification\r\n");
    const int used = transport_.ExchangeIdentification(data, length);
    if (tracing) Trace("OnReceive::After ExchangeIdentification\r\n");
    // The line is not complete yet, so wait for the next read.
    if (used == 0 || !transport_.IdentificationExchanged()) return;
    transport_.SendKexInit();
    // What follows the identification line in the same read is already packet data: of 100 bytes
    // with 20 used, the other 80 go on to the packet layer.
    data += used;
    length -= static_cast<uint32_t>(used);
  }
  // Only ever raises the state, so a later state is not set back.
  if (state_ < kStateProcessing) SetState(kStateProcessing);
  if (length != 0) packets_.AppendInput(data, length);

  // One read may bring several packets or part of one; number 0 ends the loop until more input
  // comes. Each packet is dispatched before the next is read, because a key change applies to the
  // packets after it.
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
    if (transport_.Dispatch(number) == 0 || closeRequested_) return;
  }
  transport_.CheckRekeyLimits();

  if (channels_.InputPending()) channels_.ProcessInput();
}

}  // namespace ssh
