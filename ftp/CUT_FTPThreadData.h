#pragma once

#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <string_view>

#include "net/CUT_WSThread.h"
#include "platform/UniqueFd.h"
#include "session/ClientDescriptors.h"

class CUT_WSServer;

// The data connection of one FTP transfer or listing: a passive listener that takes the one
// client of the control connection's address, or an outbound connection to that client; TLS as
// the server side with the domain's settings; closed when the transfer ends. The listener and the
// data socket count in the descriptor share of the session's user while they are open.
//
// It runs on the control connection's thread. Clients from any other address than the control
// connection's peer are turned away at the passive listener, so a third host can neither steal
// nor inject a transfer.
class CUT_FTPThreadData : public CUT_WSThread {
public:
  // Longest control line IsTransferAborted reads.
  static constexpr int kAbortLineBuffer = 260;

  // `control` is the control connection that owns this object and outlives it. Its handshakes
  // hand out no TLS 1.3 session tickets: a client may close a data connection right after an
  // upload without reading from it, and tickets left unread would make its system reset the
  // connection and drop the upload's last bytes. (The control connection hands out the tickets
  // that data connections resume.)
  CUT_FTPThreadData(CUT_WSThread& control, std::shared_ptr<session::DescriptorShare> share);
  // Closes the data socket and the listener.
  ~CUT_FTPThreadData() override;

  // Opens the passive listener on `port` (0: the system's choice) of `family`, bound to
  // `localAddress` (its port ignored) or the any address. A port whose earlier connections wait
  // out TIME-WAIT is taken again; a port another socket listens on is refused. 0 listening, 16 a
  // listener is open already, 17 no socket, 18 bind or address query failed, 23 listen failed;
  // each through ReturnErrorCode. On a failure no socket is left behind and ListenError says why.
  [[nodiscard]] virtual int ListenOnDataPort(unsigned port, int backlog, int family,
                                             const sockaddr* localAddress);
  // 0 when a client waits on the listener within `seconds`, else 1. Also sets the time by
  // which AcceptDataConnection must have taken the control connection's client.
  [[nodiscard]] int WaitForDataConnection(int seconds);
  // Takes the control connection's client from the listener (others are closed at once) and
  // starts TLS when it is on: 0, 1 when no such client came in time or accepting failed, else
  // the TLS code. Through ReturnErrorCode.
  [[nodiscard]] int AcceptDataConnection();
  // The outbound connection to the client (PORT, EPRT) and the close of the data socket, as
  // CUT_WSThread's.
  [[nodiscard]] int ConnectTo(unsigned port, const char* host, int timeoutSeconds, int family,
                              int type, const sockaddr* localAddress) override;
  int ShutdownAndClose() override;
  // Closes the data socket (TLS ended first) and the listener.
  void CloseChannel();
  // The domain server's TLS settings become the object's, and the server its server.
  void CopyTlsSettings(CUT_WSServer& server);
  // Progress of a transfer: 0 (it ends) once the control connection was asked to end.
  int OnReceiveProgress(int64_t bytes) override;
  int OnSendProgress(int64_t bytes) override;
  // Sends on this connection end once the peer has taken no byte for `stall`.
  void LimitSendStall(std::chrono::milliseconds stall);
  // SendFile under LimitSendStall: 20 (time-out) when the stall ended it.
  [[nodiscard]] int SendFileWithinStall(int file, int64_t& bytesSent, int64_t restartOffset,
                                        std::chrono::milliseconds stall);
  // 0 when the client sent ABOR (or ABORT) on the control connection, else 1.
  [[nodiscard]] virtual int IsTransferAborted();

  // The listener's port, or the accepted data socket's local port.
  [[nodiscard]] unsigned DataPort() const { return dataPort_; }
  [[nodiscard]] bool IsListening() const { return listener_.valid(); }
  // The errno of the last ListenOnDataPort that failed in a system call, else 0.
  [[nodiscard]] int ListenError() const { return listenError_; }
  // The listener's bound address (family and port set), for tests and the passive reply.
  [[nodiscard]] const sockaddr_storage& ListenAddress() const { return listenAddress_; }
  // Clients from another address turned away so far.
  [[nodiscard]] int ForeignClientsRefused() const { return foreignRefused_; }

private:
  using Clock = std::chrono::steady_clock;

  // ListenOnDataPort's work: 0 or its result code, errno set on a failure.
  [[nodiscard]] int OpenListener(unsigned port, int backlog, int family,
                                 const sockaddr* localAddress);
  [[nodiscard]] bool FromControlPeer(const sockaddr_storage& peer) const;
  // One client from the listener: its socket, or -1 when accepting failed.
  [[nodiscard]] int AcceptOne(sockaddr_storage& peer);

  CUT_WSThread& control_;
  const std::shared_ptr<session::DescriptorShare> share_;
  platform::UniqueFd listener_;
  session::HeldDescriptor listenerHeld_;
  session::HeldDescriptor socketHeld_;
  sockaddr_storage listenAddress_{};
  unsigned dataPort_ = 0;
  int listenError_ = 0;
  Clock::time_point acceptDeadline_{};
  // The send under way: when it last moved bytes, and the longest it waited to.
  Clock::time_point lastSendProgress_{};
  Clock::duration longestSendWait_{};
  int foreignRefused_ = 0;
};
