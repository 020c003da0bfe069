// Listening and accepting of the SSH server.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <system_error>

#include "net/AcceptShortage.h"
#include "net/ListenList.h"
#include "net/SocketAddress.h"
#include "platform/CrashReport.h"
#include "platform/SignalStack.h"
#include "platform/WinsockError.h"
#include "ssh/server/CSSHDCom.h"
#include "text/AddressText.h"

namespace ssh {
namespace {

// Turns the bind and port settings into a plan of socket addresses, opens one listening socket per
// entry and accepts clients on a thread of its own for each. Start stores plan entry i in
// listeners_[i], and its accept thread polls that socket together with the stop event. An accepted
// client becomes a session, is listed in users_ and moves to a connection thread that runs
// CSSHLoop. Start and Stop exclude each other through startLock_, while activeThreads_, guarded by
// threadsLock_, lets Stop wait for the connection threads.
constexpr size_t kMaxPiece = 100;
constexpr std::string_view kAccessDenied = "Access denied...\r\n";

// The listening addresses of a bind piece (see net::ListenAddress): the first result, or with
// `preferIPv4` every IPv4 result.
int Resolve(const std::string& piece, bool preferIPv4, std::vector<sockaddr_storage>& out) {
  const std::string host = piece == "localhost" ? "127.0.0.1" : piece;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type getaddrinfo may return the same address once per type, and the loop over
  // IPv4 results would then plan it more than once.
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  const int error = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
  // The result is nonzero on every failure: a positive code passes through, while a negative one,
  // as glibc uses, or an empty result becomes -1.
  if (error != 0 || found == nullptr) return error > 0 ? error : -1;
  const auto add = [&out](const addrinfo& r) {
    sockaddr_storage a{};
    std::memcpy(&a, r.ai_addr, std::min<size_t>(r.ai_addrlen, sizeof a));
    out.push_back(net::ListenAddress(a));
  };
  bool anyIPv4 = false;
  if (preferIPv4) {
    for (const addrinfo* r = found; r != nullptr; r = r->ai_next) {
      if (r->ai_family != AF_INET) continue;
      add(*r);
      anyIPv4 = true;
    }
  }
  // Also the fallback when IPv4 is preferred but the name has no IPv4 result, so a resolved piece
  // yields at least one address.
  if (!anyIPv4) add(*found);
  ::freeaddrinfo(found);
  return 0;
}

// A listening socket that reports a hang-up or an error no longer listens (shut down, closed).
bool ListenerFailed(short revents) {
  // poll reports these three flags even though only POLLIN is requested.
  return (revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

void SetPort(sockaddr_storage& address, uint16_t port) {
  if (address.ss_family == AF_INET) {
    reinterpret_cast<sockaddr_in*>(&address)->sin_port = htons(port);
  } else {
    // Every family other than AF_INET is written as IPv6, so callers may pass only these two.
    reinterpret_cast<sockaddr_in6*>(&address)->sin6_port = htons(port);
  }
}

// Refuses an accepted client: the refusal text, then the socket closes.
void Refuse(int fd) {
  (void)::send(fd, kAccessDenied.data(), kAccessDenied.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  // What the client sent is read first, so that closing does not reset the connection.
  char sink[512];
  while (::recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
  }
  (void)::shutdown(fd, SHUT_WR);
}

}  // namespace

// Appends every address combined with every port, address by address: two addresses and two ports
// give four entries, the first address with both ports coming first. One piece that fails to
// resolve fails the whole plan with its error.
int CSSHDCom::PlanListeners(std::vector<sockaddr_storage>& plan) const {
  const std::vector<uint16_t> ports = net::ListenPorts(settings_.portList, settings_.port);
  for (const std::string& piece : net::SplitList(settings_.bindAddresses, kMaxPiece)) {
    std::vector<sockaddr_storage> addresses;
    if (const int error = Resolve(piece, settings_.preferIPv4, addresses); error != 0) return error;
    for (sockaddr_storage& address : addresses) {
      for (const uint16_t port : ports) {
        // Start uses plan positions as indexes into listeners_, so the plan must not outgrow it.
        // Further combinations are dropped without an error, and later pieces are not even
        // resolved.
        if (plan.size() == kMaxListeners) return 0;
        SetPort(address, port);
        plan.push_back(address);
      }
    }
  }
  return 0;
}

int CSSHDCom::OpenListener(Listener& listener, const sockaddr_storage& address) {
  // Non-blocking, because a client can vanish between poll and accept4; a blocking accept would
  // then hold the thread where the stop event cannot wake it.
  platform::UniqueFd fd(::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid()) return platform::WinsockErrorFromErrno(errno);
  const int on = 1;
  (void)::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (address.ss_family == AF_INET6) {
    // Also accepts IPv4 clients.
    const int off = 0;
    (void)::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  }
  const int backlog = settings_.backlog != 0 ? settings_.backlog : SOMAXCONN;
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), net::SockaddrLength(address)) !=
          0 ||
      ::listen(fd.get(), backlog) != 0) {
    return platform::WinsockErrorFromErrno(errno);
  }
  // The requested address stands if getsockname fails; otherwise the bound one replaces it, which
  // shows the port the system picked when port 0 was asked for.
  listener.address = address;
  socklen_t length = sizeof listener.address;
  (void)::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&listener.address), &length);
  // Stored only after bind and listen succeeded, so a valid socket in a slot means it was opened
  // for listening. On the earlier returns fd closes the socket itself.
  listener.socket = std::move(fd);
  return 0;
}

int CSSHDCom::Start() {
  std::scoped_lock lock(startLock_);
  ExpandAlgorithmCodes();
  WriteServerLog("Starting SSH Server...");
  if (keyPair_.RsaKey() == nullptr && keyPair_.DsaKey() == nullptr && keyPair_.EcKey() == nullptr) {
    WriteServerLog("No valid server keys...");
    return kNoHostKeys;
  }
  if (started_.load()) return 0;
  std::vector<sockaddr_storage> plan;
  if (const int error = PlanListeners(plan); error != 0) return error;
  // Skipped when an earlier Start failed partway: its listeners are still accepting, so the
  // session numbering must go on. After a Stop the event is still set and has to be cleared before
  // any accept thread starts, or the thread would leave its loop at once.
  if (!running_.load()) {
    nextId_ = 0;
    stopEvent_.Clear();
    running_.store(true, std::memory_order_release);
  }
  for (size_t i = 0; i < plan.size(); ++i) {
    Listener& listener = listeners_[i];
    // Already opened by an earlier Start that failed at a later entry; its accept thread exists
    // too.
    if (listener.socket.valid()) continue;
    if (const int error = OpenListener(listener, plan[i]); error != 0) {
      WriteServerLog("error - " + std::to_string(error));
      return error;
    }
    // Started after OpenListener has filled the slot, since the thread reads the address and
    // socket from it without a lock.
    listener.acceptThread = std::thread(&CSSHDCom::AcceptConnections, this, static_cast<int>(i));
  }
  started_.store(true, std::memory_order_release);
  return 0;
}

// Must not be called from an accept thread, which would join itself, nor from a connection thread,
// which would wait for its own count to drop until the time runs out.
int CSSHDCom::Stop() {
  std::scoped_lock lock(startLock_);
  running_.store(false, std::memory_order_release);
  started_.store(false, std::memory_order_release);
  stopEvent_.Set();
  for (Listener& listener : listeners_) {
    // Join comes before Reset because the accept loop uses the descriptor on every pass. Slots
    // that were never opened have no thread to join.
    if (listener.acceptThread.joinable()) listener.acceptThread.join();
    listener.socket.Reset();
  }
  // With all accept threads joined, no new session can be listed after this call.
  users_.CloseAll();
  // Taking the lock before notifying means a thread in PauseUnlessStopped has either seen running_
  // as false or is already waiting, so it cannot miss the wake-up. The wait releases the lock so
  // that ending threads can lower activeThreads_; Stop returns 0 even if the time runs out first.
  std::unique_lock threads(threadsLock_);
  threadsChanged_.notify_all();
  (void)threadsChanged_.wait_for(threads, std::chrono::seconds(30),
                                 [this] { return activeThreads_ == 0; });
  return 0;
}

// Counts open sockets, not running accept threads: a loop that ended on an error leaves its socket
// open until Stop.
int CSSHDCom::ListenerCount() const {
  return static_cast<int>(std::count_if(listeners_.begin(), listeners_.end(),
                                        [](const Listener& l) { return l.socket.valid(); }));
}

// Null for an index out of range or a slot without a socket. The pointer leads into the slot
// itself, so a later start can change what it shows.
const sockaddr_storage* CSSHDCom::ListenerAddress(int index) const {
  if (index < 0 || index >= kMaxListeners) return nullptr;
  const Listener& listener = listeners_[static_cast<size_t>(index)];
  return listener.socket.valid() ? &listener.address : nullptr;
}

bool CSSHDCom::IsServerPort(uint16_t port) const {
  for (int i = 0; i < kMaxListeners; ++i) {
    const sockaddr_storage* address = ListenerAddress(i);
    if (address == nullptr) continue;
    uint16_t listening = 0;
    (void)FormatSockaddr(reinterpret_cast<const sockaddr*>(address), &listening);
    if (listening == port) return true;
  }
  return false;
}

// Thread entry point. An exception leaving it would terminate the process, so standard exceptions
// end here.
void CSSHDCom::AcceptConnections(int index) {
  const platform::SignalStack signalStack;
  constexpr const char* kGuard = "Exception - AcceptConnections (ssh)";
  const platform::CrashGuard guard(kGuard);
  try {
    AcceptLoop(index);
  } catch (const std::exception& e) {
    // This listener accepts no more; the other listeners and the sessions go on.
    if (platform::WriteCrashReport(kGuard, e.what()) == 1)
      ShowCrashNotice("Critical Error - AcceptConnections (ssh)");
  }
}

void CSSHDCom::AcceptLoop(int index) {
  const Listener& listener = listeners_[static_cast<size_t>(index)];
  const std::string where =
      net::FormatSockaddr(reinterpret_cast<const sockaddr*>(&listener.address)) + " (" +
      std::to_string(net::SockaddrPort(listener.address)) + ")...";
  WriteServerLog("Accepting SSH/SFTP connections on " + where);
  net::AcceptShortage shortages;
  while (IsRunning()) {
    // Built anew on each pass with revents at 0: after an interrupted poll neither entry shows an
    // event, and the loop simply goes round again.
    pollfd waits[2] = {{listener.socket.get(), POLLIN, 0}, {stopEvent_.Fd(), POLLIN, 0}};
    const bool failed = ::poll(waits, 2, -1) < 0 && errno != EINTR;
    // Checked before the listener, so an orderly stop is not logged as an invalid socket.
    if ((waits[1].revents & POLLIN) != 0) break;
    if (failed || ListenerFailed(waits[0].revents)) {
      if (IsRunning()) WriteServerLog("Listen socket invalid...");
      break;
    }
    if ((waits[0].revents & POLLIN) == 0) continue;
    std::unique_ptr<CSSHUser> session = AcceptConnection(listener.socket.get(), shortages);
    if (session) StartConnectionThread(std::move(session));
  }
  WriteServerLog("Shutting down SSH/SFTP connections on " + where);
}

std::unique_ptr<CSSHUser> CSSHDCom::AcceptConnection(int listening,
                                                     net::AcceptShortage& shortages) {
  sockaddr_storage peer{};
  socklen_t peerLength = sizeof peer;
  platform::UniqueFd fd;
  // A nonzero result takes the place of an accept error: accept4 is not called, and the client
  // stays in the queue.
  int err = net::AcceptShortage::ReserveShortage();
  if (err == 0) {
    fd.Reset(::accept4(listening, reinterpret_cast<sockaddr*>(&peer), &peerLength,
                       SOCK_CLOEXEC | SOCK_NONBLOCK));
    err = fd.valid() ? 0 : errno;
  }
  if (err != 0) {
    const bool shortage = net::AcceptShortage::IsShortage(err);
    // During a shortage Count decides whether this one is logged. Otherwise everything is logged
    // except the errors that only mean no client was there or a signal came.
    if (shortage ? shortages.Count(err) : err != EAGAIN && err != EWOULDBLOCK && err != EINTR) {
      WriteServerLog("Invalid socket returned...winsock error - " +
                     std::to_string(platform::WinsockErrorFromErrno(err)));
    }
    // Without this pause the waiting client would keep the listener readable and the loop would
    // spin. Polling the stop event instead of sleeping lets Stop cut it short.
    if (shortage) {
      // The clients wait in the queue while the listener rests.
      pollfd stop{stopEvent_.Fd(), POLLIN, 0};
      (void)::poll(&stop, 1, static_cast<int>(net::AcceptShortage::kPause.count()));
    }
    return nullptr;
  }
  if (const std::optional<std::string> ended = shortages.End()) WriteServerLog(*ended);
  if (!IsRunning()) return nullptr;
  // The IPv6 listeners also take IPv4 clients and report them in mapped form. This comes before
  // OnConnecting and the session, so both get the converted address, and the length is taken from
  // it anew instead of from peerLength.
  net::UnmapIPv4(peer);
  if (!OnConnecting(reinterpret_cast<const sockaddr*>(&peer))) {
    Refuse(fd.get());
    return nullptr;
  }
  // The session takes over the descriptor here; on the earlier returns fd closes it.
  auto session =
      std::make_unique<CSSHUser>(*this, fd.release(), reinterpret_cast<const sockaddr*>(&peer),
                                 net::SockaddrLength(peer), nextId_.fetch_add(1));
  session->SendIdentification();
  // Listed last: an exception before leaves no listed session behind.
  users_.Add(*session);
  return session;
}

void CSSHDCom::StartConnectionThread(std::unique_ptr<CSSHUser> session) {
  {
    std::scoped_lock lock(threadsLock_);
    // Counted before the thread starts, so that CSSHLoop cannot lower the count first and Stop
    // cannot see 0 while a session is being handed over. A failed start takes the count back
    // below.
    ++activeThreads_;
  }
  CSSHUser& listed = *session;
  if (!connectionThreads_.Start(
          [this, session = std::move(session)]() mutable { CSSHLoop(std::move(session)); })) {
    // The session went with the failed start.
    (void)users_.Remove(listed);
    std::scoped_lock lock(threadsLock_);
    --activeThreads_;
    threadsChanged_.notify_all();
  }
}

}  // namespace ssh
