#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "session/ClientDescriptors.h"
#include "ssh/server/CSSH2Channel.h"
#include "ssh/transport/CSimpleSocketCallback.h"

namespace ssh {

class CSSH2ChannelForward;

// The forwarding socket hands its events to its channel.
template <>
struct SocketCallbackEvents<CSSH2ChannelForward> {
  using Socket = CSimpleSocketCallback<CSSH2ChannelForward>;
  static void OnReceive(CSSH2ChannelForward& channel, int error, Socket& socket);
  static void OnSend(CSSH2ChannelForward& channel, int error, Socket& socket);
  static void OnAccept(CSSH2ChannelForward& channel, int error, Socket& socket);
  static void OnConnect(CSSH2ChannelForward& channel, int error, Socket& socket);
  static void OnClose(CSSH2ChannelForward& channel, int error, Socket& socket);
  static void OnDataPending(CSSH2ChannelForward& channel, int id, Socket& socket);
};

// TCP port forwarding (RFC 4254 section 7): a "direct-tcpip" channel connected to its target, a
// "tcpip-forward" listener (in the table, never open to the client), or a "forwarded-tcpip"
// channel of one connection the listener accepted. The socket joins the session's event queue;
// a connect thread only resolves the target's name. Data moves only while the channel is open;
// the target is read only while the output waiting for the client is below the client's window.
// A client EOF shuts down the target's sending side once the client's data is written; the
// target's end sends the rest and EOF; CLOSE follows when both ways have ended.
class CSSH2ChannelForward final : public CSSH2Channel {
public:
  explicit CSSH2ChannelForward(CSSHUser* owner);
  // Joins the connect thread; the socket is closed.
  ~CSSH2ChannelForward() override;

  // ---- "direct-tcpip": resolves (connect thread) and connects; the open is answered when the
  // connect ends.
  void StartConnect(std::string host, uint32_t port);
  // ---- "tcpip-forward": the port bound on the loopback address, whatever address the client
  // asked for (the one the system chose for 0, never one this server uses), or nullopt when
  // refused: ports 1-1023 and above 65535, a port this server uses, or a failed bind.
  [[nodiscard]] std::optional<uint16_t> Listen(const std::string& bindText, uint32_t port);
  bool IsListener() const { return listener_; }
  const std::string& BindText() const { return bindText_; }
  uint32_t BindPort() const { return bindPort_; }
  // ---- "forwarded-tcpip": offered to the client and not yet answered; the client confirmed.
  bool Offered() const { return offered_ && !open_; }
  void Confirmed(uint32_t sender, uint32_t window, uint32_t maxPacket);

  bool IsOpen() const override { return open_; }
  int OnReceive() override;
  int OnEof() override;
  void OnOutputRoom() override;

  // ---- Socket events (connection thread)
  void OnSocketReceive();
  void OnSocketSend();
  void OnAccept();
  void OnConnect(int error);
  void OnSocketClose();
  // The connect thread has resolved the target.
  void OnResolved();

private:
  using Socket = CSimpleSocketCallback<CSSH2ChannelForward>;

  void ConnectThread(std::string host, uint32_t port);
  // Connects to the next resolved address; false when none is left.
  bool ConnectNext();
  void AnswerOpen(int error);
  // The target sent its last byte: EOF to the client, and the end once the client's EOF is
  // passed on too.
  void TargetEnded();
  // Takes an accepted connection as the socket of a new channel and offers it to the client.
  void OfferConnection(int fd, const sockaddr_storage& peer);

  // The one descriptor the channel holds for its user, counted until the socket has closed.
  session::HeldDescriptor held_;
  std::unique_ptr<Socket> socket_;
  std::string bindText_;   // listener: what the client asked to bind
  uint32_t bindPort_ = 0;  // listener: the port bound
  bool listener_ = false;
  bool open_ = false;
  bool answered_ = false;    // direct: the open was answered
  bool offered_ = false;     // forwarded: the open was sent to the client
  bool readPaused_ = false;  // the target waits for room in the output
  bool targetShut_ = false;  // the target's sending side is shut down
  std::thread connectThread_;
  std::mutex resolvedLock_;
  std::vector<sockaddr_storage> resolved_;  // guarded by resolvedLock_ until posted
  int resolveError_ = 0;                    // guarded by resolvedLock_
  size_t nextAddress_ = 0;
  int lastError_ = 0;
};

}  // namespace ssh
