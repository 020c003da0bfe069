#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "net/OpenSslPtr.h"
#include "net/TlsConstants.h"

namespace net {

// One TLS connection over a connected, blocking socket that the caller owns. Reads and writes
// go straight to the socket (recv, and send with MSG_NOSIGNAL), never past the TLS record
// being read, so bytes after the session's end stay in the socket. The socket's own time-outs
// apply.
class TlsSession {
 public:
  enum class Outcome {
    kOk,
    kClosed,         // close_notify, or the peer closed the socket between records
    kUnexpectedEof,  // the peer closed the socket inside a record
    kRecvError,      // the socket receive failed (LastErrno)
    kSendError,      // the socket send failed (LastErrno)
    kRenegotiation,  // the peer started a renegotiation (the read is cut off)
    kProtocolError,  // any other TLS failure (ErrorText)
  };

  // A session on `fd` for the given side; `refuseRenegotiation` ends the session when the peer
  // sends a new handshake after the first one. nullptr when OpenSSL cannot make it.
  static std::unique_ptr<TlsSession> Create(SSL_CTX* ctx, int fd, bool server,
                                            bool refuseRenegotiation);
  ~TlsSession();
  TlsSession(const TlsSession&) = delete;
  TlsSession& operator=(const TlsSession&) = delete;

  // Runs the handshake to its end.
  [[nodiscard]] Outcome Handshake();
  // Reads the data of at most one record into `buffer`; `got` is 0 unless kOk.
  [[nodiscard]] Outcome Read(uint8_t* buffer, size_t room, size_t& got);
  // Writes all of `data`: its records leave the socket together, not one send each.
  [[nodiscard]] Outcome Write(const uint8_t* data, size_t length);
  // Sends close_notify (without waiting for the peer's); nothing after a fatal error.
  [[nodiscard]] Outcome Shutdown();

  // Socket receives wait at most until this time (then they end as the socket's receive
  // time-out does); nullopt: only the socket's own time-out applies.
  void SetReadDeadline(std::optional<std::chrono::steady_clock::time_point> deadline);

  // Decrypted bytes that OpenSSL holds beyond the last Read.
  [[nodiscard]] bool HasPending() const;
  // True after a failure that ended the session for good: every later call fails.
  [[nodiscard]] bool Failed() const { return fatal_; }
  [[nodiscard]] int LastErrno() const;
  // OpenSSL's text for the last kProtocolError (may be empty).
  [[nodiscard]] const std::string& ErrorText() const { return errorText_; }
  [[nodiscard]] SSL* ssl() const { return ssl_.get(); }
  // The negotiated parameters as seen from this side; false before the handshake ends.
  [[nodiscard]] bool ConnectionInfo(TlsConnectionInfo& info) const;

  struct SocketState;

 private:
  TlsSession() = default;
  Outcome Failure(int sslResult);

  SslPtr ssl_;
  BIO_METHOD* method_ = nullptr;
  std::unique_ptr<SocketState> state_;
  bool server_ = false;
  bool fatal_ = false;
  std::string errorText_;
};

// The text of the errors OpenSSL queued for this thread (emptied), "; "-joined.
[[nodiscard]] std::string TakeOpenSslErrors();

}  // namespace net
