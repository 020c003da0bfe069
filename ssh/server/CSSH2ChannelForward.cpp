/*
 * Carries TCP connections over SSH channels, in both directions of opening. For "direct-tcpip",
 * StartConnect looks the host up on a thread, OnResolved and ConnectNext try the addresses in
 * turn, and AnswerOpen tells the client the outcome. For "tcpip-forward", Listen binds a loopback
 * port and OnAccept offers each admitted connection as a new channel, which Confirmed opens. From
 * then on OnReceive moves client data to the socket and OnSocketReceive moves socket data to the
 * client, each held back by the other side's pace. Until open_ is set, neither moves anything.
 */
#include "ssh/server/CSSH2ChannelForward.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>

#include "common/SystemInfo.h"
#include "net/SocketAddress.h"
#include "platform/UniqueFd.h"
#include "platform/WinsockError.h"
#include "session/ClientDescriptors.h"
#include "ssh/server/CSSHDCom.h"
#include "ssh/server/CSSHUser.h"
#include "ssh/transport/SshMessages.h"
#include "text/AddressText.h"

namespace ssh {
namespace {

constexpr uint32_t kFirstUnprivilegedPort = 1024;
constexpr uint32_t kMaxPort = 65535;
constexpr int kListenBacklog = 5;
constexpr uint32_t kOpenConnectFailed = 2;
// Largest piece read from a target at once.
constexpr size_t kReadPiece = kChannelMaxPacket;

// Ports the system chooses for a port-0 forward before one is found that this server does not use.
constexpr int kPortChoices = 16;

// A socket listening on the IPv4 loopback address and `port`, or an invalid one.
platform::UniqueFd ListenOnLoopback(uint32_t port) {
  platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid()) return fd;
  const int on = 1;
  (void)::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in bound{};
  bound.sin_family = AF_INET;
  // Loopback whatever address the client asked for: its bind text is only kept and sent back in
  // OfferConnection.
  bound.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The cast loses nothing, because Listen refuses ports above 65535 first.
  bound.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&bound), sizeof bound) != 0 ||
      ::listen(fd.get(), kListenBacklog) != 0) {
    return platform::UniqueFd();
  }
  return fd;
}

// The port a socket is bound to; 0 when unknown.
uint16_t BoundPort(int fd) {
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) return 0;
  return ntohs(bound.sin_port);
}

// True when the session may not open one more descriptor for its client.
bool ShortOfDescriptors(CSSHUser& owner) {
  bool first = false;
  const int error = session::ClientOpenShortage(owner.User().descriptors.get(), &first);
  // The server log gets a line only when the check sets `first`, not for each refusal.
  if (first) {
    owner.Server().WriteServerLog(
        "[" + owner.PeerText() + "] Could not open a forwarded connection: " + GetErrorText(error));
  }
  return error != 0;
}

void SetNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

}  // namespace

using Events = SocketCallbackEvents<CSSH2ChannelForward>;

void Events::OnReceive(CSSH2ChannelForward& channel, int, Socket&) {
  channel.OnSocketReceive();
}
void Events::OnSend(CSSH2ChannelForward& channel, int, Socket&) {
  channel.OnSocketSend();
}
void Events::OnAccept(CSSH2ChannelForward& channel, int, Socket&) {
  channel.OnAccept();
}
void Events::OnConnect(CSSH2ChannelForward& channel, int error, Socket&) {
  channel.OnConnect(error);
}
void Events::OnClose(CSSH2ChannelForward& channel, int, Socket&) {
  channel.OnSocketClose();
}
// This event is the lookup thread's signal, posted at the end of ConnectThread, and brings the
// result back to the session's event handling.
void Events::OnDataPending(CSSH2ChannelForward& channel, int, Socket&) {
  channel.OnResolved();
}

CSSH2ChannelForward::CSSH2ChannelForward(CSSHUser* owner)
    : CSSH2Channel(owner),
      held_(owner != nullptr ? owner->User().descriptors : nullptr),
      socket_(std::make_unique<Socket>(this)) {
  SetType(ChannelType::kForward);
  if (owner != nullptr) socket_->AttachWindow(&owner->Channels().Events());
}

CSSH2ChannelForward::~CSSH2ChannelForward() {
  // The lookup thread uses this object, so it must end first. A lookup still running makes the
  // destructor wait for it.
  if (connectThread_.joinable()) connectThread_.join();
}

// ---- "direct-tcpip" ----------------------------------------------------------------------

void CSSH2ChannelForward::StartConnect(std::string host, uint32_t port) {
  bindText_ = host;
  bindPort_ = port;
  // Started last, so the thread begins after the fields above are set. They serve the failure log
  // line, since the thread gets its own copy of the host.
  connectThread_ = std::thread(&CSSH2ChannelForward::ConnectThread, this, std::move(host), port);
}

// Runs on its own thread because getaddrinfo can block. It hands over its results under
// resolvedLock_ and leaves connecting and answering to OnResolved.
void CSSH2ChannelForward::ConnectThread(std::string host, uint32_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  const int result =
      port > kMaxPort ? EAI_SERVICE : ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  {
    const std::scoped_lock lock(resolvedLock_);
    resolveError_ = result == 0 ? 0 : platform::WinsockErrorFromGai(result);
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
      if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
      sockaddr_storage address{};
      std::memcpy(&address, a->ai_addr, a->ai_addrlen);
      resolved_.push_back(address);
    }
  }
  if (found != nullptr) ::freeaddrinfo(found);
  (void)socket_->PostDataPending(static_cast<int>(LocalId()));
}

void CSSH2ChannelForward::OnResolved() {
  // Posting the event is the thread's last step, so this join is short. After it nothing else
  // writes resolved_, which ConnectNext reads without the lock.
  if (connectThread_.joinable()) connectThread_.join();
  {
    const std::scoped_lock lock(resolvedLock_);
    lastError_ = resolveError_;
  }
  // A lookup that succeeded but left no address must not stay at 0, which AnswerOpen takes as
  // connected.
  if (lastError_ == 0 && resolved_.empty()) lastError_ = 11001;
  // ConnectNext runs before the argument is read, so the error it has just stored is the one
  // reported.
  if (lastError_ != 0 || !ConnectNext()) AnswerOpen(lastError_);
}

// Starts a connection to the next untried address; true means begun, not connected. nextAddress_
// moves on with each try: if the first of three addresses fails at once and the second is in
// progress, a later failure goes on with the third.
bool CSSH2ChannelForward::ConnectNext() {
  if (nextAddress_ < resolved_.size() && ShortOfDescriptors(*Owner())) {
    lastError_ = platform::WinsockErrorFromErrno(EMFILE);
    return false;
  }
  while (nextAddress_ < resolved_.size()) {
    const sockaddr_storage& address = resolved_[nextAddress_++];
    platform::UniqueFd fd(
        ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid()) {
      lastError_ = platform::WinsockErrorFromErrno(errno);
      continue;
    }
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address),
                  net::SockaddrLength(address)) != 0 &&
        errno != EINPROGRESS) {
      lastError_ = platform::WinsockErrorFromErrno(errno);
      continue;
    }
    // Ownership of the descriptor passes to socket_ here; on the failed paths above, `fd` closes
    // it.
    socket_->Attach(fd.release(), reinterpret_cast<const sockaddr*>(&address),
                    net::SockaddrLength(address));
    (void)socket_->AsyncSelect(kFdConnect | kFdRead | kFdWrite | kFdClose);
    return true;
  }
  return false;
}

void CSSH2ChannelForward::OnConnect(int error) {
  if (Owner() != nullptr) {
    Owner()->TraceLine("SSH2ChannelForward::OnConnect, error = " + std::to_string(error) + "\r\n");
  }
  // The client gets one answer per open request, so a connect event after it changes nothing.
  if (answered_) return;
  if (error != 0) {
    lastError_ = error;
    // The failed socket is closed before ConnectNext attaches another to the same socket_.
    socket_->CloseSocket();
    if (!ConnectNext()) AnswerOpen(error);
    return;
  }
  AnswerOpen(0);
}

void CSSH2ChannelForward::AnswerOpen(int error) {
  answered_ = true;
  CSSHUser& owner = *Owner();
  CSSHPacketLayer& packets = owner.Packets();
  if (error != 0) {
    owner.SessionLog(6, "Forwarding to " + bindText_ + ":" + std::to_string(bindPort_) +
                            " failed (" + std::to_string(error) + ")");
    packets.StartPacket(SSH_MSG_CHANNEL_OPEN_FAILURE);
    packets.PutInt(RemoteId());
    packets.PutInt(kOpenConnectFailed);
    packets.PutCString("Connect failed");
    packets.PutCString("");
    (void)owner.SendMessage();
    // Comes last, and the callers in turn do nothing more with the channel after AnswerOpen.
    owner.Channels().Drop(*this);
    return;
  }
  open_ = true;
  packets.StartPacket(SSH_MSG_CHANNEL_OPEN_CONFIRMATION);
  packets.PutInt(RemoteId());
  packets.PutInt(LocalId());
  packets.PutInt(LocalWindow());
  packets.PutInt(kChannelMaxPacket);
  if (!owner.SendMessage()) return;
  // Read events that came before open_ was set were ignored, so data the target has already sent
  // is fetched now, behind the confirmation.
  OnSocketReceive();
}

// ---- "tcpip-forward" ---------------------------------------------------------------------

std::optional<uint16_t> CSSH2ChannelForward::Listen(const std::string& bindText, uint32_t port) {
  // Port 0 asks the system to choose; 1 to 1023 are refused.
  if ((port != 0 && port < kFirstUnprivilegedPort) || port > kMaxPort) return std::nullopt;
  if (ShortOfDescriptors(*Owner())) return std::nullopt;
  const CSSHDCom& server = Owner()->Server();
  // Ports the system chose that this server uses stay bound meanwhile, so none comes back.
  std::vector<platform::UniqueFd> passed;
  // Only port 0 can go round again: a named port is either taken or refused in the first pass.
  for (int choice = 0; choice < kPortChoices; ++choice) {
    platform::UniqueFd fd = ListenOnLoopback(port);
    if (!fd.valid()) return std::nullopt;
    const uint16_t chosen = BoundPort(fd.get());
    if (chosen == 0) return std::nullopt;
    if (server.IsServerPort(chosen)) {
      if (port != 0) return std::nullopt;
      passed.push_back(std::move(fd));
      continue;
    }
    listener_ = true;
    bindText_ = bindText;
    bindPort_ = chosen;
    socket_->Attach(fd.release());
    (void)socket_->AsyncSelect(kFdAccept);
    return chosen;
  }
  return std::nullopt;
}

void CSSH2ChannelForward::OnAccept() {
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  platform::UniqueFd fd(socket_->Accept(&peer, &length));
  // Taken off the queue either way, so the listener does not stay ready.
  if (!fd.valid() || ShortOfDescriptors(*Owner())) return;
  if (!Owner()->Channels().Room(
          SshChannelTable::Cap::kForward,
          "Forwarded connection to port " + std::to_string(bindPort_) + " refused")) {
    return;
  }
  OfferConnection(fd.release(), peer);
}

// Takes ownership of `fd` and makes a separate channel for it; this one goes on listening.
void CSSH2ChannelForward::OfferConnection(int fd, const sockaddr_storage& peer) {
  CSSHUser& owner = *Owner();
  // On Linux, accept() does not pass on the listener's O_NONBLOCK.
  SetNonBlocking(fd);
  auto accepted = std::make_unique<CSSH2ChannelForward>(&owner);
  accepted->socket_->Attach(fd, reinterpret_cast<const sockaddr*>(&peer),
                            net::SockaddrLength(peer));
  (void)accepted->socket_->AsyncSelect(kFdRead | kFdWrite | kFdClose);
  auto& channel = static_cast<CSSH2ChannelForward&>(owner.Channels().Add(std::move(accepted)));
  channel.offered_ = true;
  uint16_t peerPort = 0;
  const std::string peerText = FormatSockaddr(reinterpret_cast<const sockaddr*>(&peer), &peerPort);
  CSSHPacketLayer& packets = owner.Packets();
  packets.StartPacket(SSH_MSG_CHANNEL_OPEN);
  packets.PutCString("forwarded-tcpip");
  packets.PutInt(channel.LocalId());
  packets.PutInt(channel.LocalWindow());
  packets.PutInt(kChannelMaxPacket);
  // The client's own bind text and the port really bound go back, so it can tell which forward was
  // used, also when it asked for port 0.
  packets.PutCString(bindText_);
  packets.PutInt(bindPort_);
  packets.PutCString(peerText);
  packets.PutInt(peerPort);
  (void)owner.SendMessage();
}

// The client accepted an offered connection. What the peer sent meanwhile stayed in the socket and
// is read now that the client's window is known.
void CSSH2ChannelForward::Confirmed(uint32_t sender, uint32_t window, uint32_t maxPacket) {
  SetIds(LocalId(), sender);
  SetRemoteWindow(window, maxPacket);
  open_ = true;
  OnSocketReceive();
}

// ---- Data --------------------------------------------------------------------------------

int CSSH2ChannelForward::OnReceive() {
  // Before the channel is open the input stays buffered, to be sent later.
  if (!open_ || targetShut_) return 1;
  while (!Input().empty()) {
    const std::span<const uint8_t> input = Input();
    const int sent = socket_->HasSocket() ? socket_->Send(input.data(), input.size()) : -1;
    if (sent > 0) {
      // Window is given back only for what the socket took. If it takes 6000 of 10000 bytes and is
      // then full, 4000 stay buffered and hold the client back until OnSocketSend.
      ConsumeInput(static_cast<size_t>(sent));
      continue;
    }
    // A full socket re-arms the write event; a target that is gone takes nothing more.
    if (sent < 0 && socket_->LastError() == platform::WinsockErrorFromErrno(EAGAIN)) break;
    ConsumeInput(input.size());
    return Close();
  }
  return 1;
}

void CSSH2ChannelForward::OnSocketSend() {
  (void)OnReceive();
}

int CSSH2ChannelForward::OnEof() {
  // Only the sending half is shut, so the target sees the end of input and can still reply.
  targetShut_ = true;
  if (socket_->HasSocket()) (void)::shutdown(socket_->GetSocket(), SHUT_WR);
  // Both ways are done once the target has ended too.
  return OutputEnded() ? Close() : 1;
}

// Safe to repeat, as EndOutput and Finish do nothing the second time. The channel finishes here
// only if the client has sent its EOF too.
void CSSH2ChannelForward::TargetEnded() {
  EndOutput();
  if (targetShut_) Finish();
}

void CSSH2ChannelForward::OnOutputRoom() {
  if (readPaused_) OnSocketReceive();
}

void CSSH2ChannelForward::OnSocketReceive() {
  if (!open_ || OutputEnded() || CloseSent() || !socket_->HasSocket()) return;
  readPaused_ = false;
  uint8_t piece[kReadPiece];
  while (HasOutputRoom()) {
    // HasOutputRoom keeps this above zero, so it cannot wrap and a result of 0 means the end, not
    // an empty read. With a window of 40000 and 10000 bytes queued, at most 30000 are read.
    const size_t room = RemoteWindow() - OutputPending();
    const int got = socket_->Receive(piece, std::min(room, sizeof piece));
    if (got == 0) {
      TargetEnded();
      return;
    }
    if (got < 0) {
      // EAGAIN means nothing waits now, and the next read event goes on; another error ends the
      // channel.
      if (socket_->LastError() != platform::WinsockErrorFromErrno(EAGAIN)) Finish();
      return;
    }
    (void)Write(std::span<const uint8_t>(piece, static_cast<size_t>(got)));
  }
  // The client's window is used up. OnOutputRoom resumes reading, and unread data meanwhile slows
  // the target.
  readPaused_ = true;
}

void CSSH2ChannelForward::OnSocketClose() {
  if (listener_) return;
  if (!open_) {
    // A close before the answer counts as a failed attempt, so the next address is tried. An
    // offered channel has no addresses and waits for Confirmed.
    if (!answered_ && !resolved_.empty()) OnConnect(lastError_ != 0 ? lastError_ : 10061);
    return;
  }
  // Whatever the target sent before its end is read first.
  OnSocketReceive();
  TargetEnded();
}

}  // namespace ssh
