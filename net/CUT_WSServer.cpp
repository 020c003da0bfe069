/*
 * Runs a TCP server with one accept thread per bound listener and one thread per admitted client.
 * BindListeners turns an address list and ports into listener slots, LaunchAcceptThreads starts an
 * AcceptLoop on each, and a screened client travels as a HandOver to its own thread, where
 * ServeClient attaches, lists, runs and closes the session. lock_ guards the connection list, the
 * live thread count and the cached texts; acceptStop_ and the stop event reach the accept threads
 * without it. Shutdown ends accepting first, then aborts sessions until no connection thread is
 * left, because those threads use the server object.
 */
#include "net/CUT_WSServer.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "net/AcceptShortage.h"
#include "net/CUT_ERR.h"
#include "net/CUT_FileDataSource.h"
#include "net/CUT_WSThread.h"
#include "net/ListenList.h"
#include "net/SocketAddress.h"
#include "platform/CrashReport.h"
#include "platform/SignalStack.h"
#include "platform/WinsockError.h"

namespace {

constexpr size_t kMaxAddressList = 4095;
constexpr size_t kMaxPiece = 100;
constexpr int kMinConnectionLimit = 1;
constexpr int kMaxConnectionLimit = 32000;
constexpr auto kAcceptErrorPause = std::chrono::milliseconds(500);
constexpr size_t kFileTextBlock = 4096;

using AddrInfoPtr = std::unique_ptr<addrinfo, void (*)(addrinfo*)>;

// A send to a closed connection must fail, not end the process.
void IgnoreSigpipe() {
  struct sigaction current {};
  // The disposition belongs to the whole process, so only the default is replaced; a handler
  // installed by the program stays in force.
  if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
    ::signal(SIGPIPE, SIG_IGN);
  }
}

AddrInfoPtr ResolvePassive(const std::string& host, int& error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  error = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
  // getaddrinfo leaves no usable list on an error. The null is what PlanListeners tests for; a
  // valid list belongs to the returned pointer, and results picked from it must not outlive it.
  if (error != 0) found = nullptr;
  return {found, [](addrinfo* list) {
            if (list) ::freeaddrinfo(list);
          }};
}

// Reads the address as IPv4, so the caller must pass an AF_INET result, as PlanListeners does.
std::string DottedText(const addrinfo& result) {
  char text[INET_ADDRSTRLEN] = {};
  const auto* in4 = reinterpret_cast<const sockaddr_in*>(result.ai_addr);
  return ::inet_ntop(AF_INET, &in4->sin_addr, text, sizeof text) ? text : "";
}

// The listener address of one result with `port` (see net::ListenAddress).
sockaddr_storage SlotAddress(const addrinfo& result, uint16_t port) {
  sockaddr_storage slot{};
  if (result.ai_family == AF_INET) {
    sockaddr_in in4{};
    in4.sin_family = AF_INET;
    in4.sin_port = htons(port);
    in4.sin_addr = reinterpret_cast<const sockaddr_in*>(result.ai_addr)->sin_addr;
    std::memcpy(&slot, &in4, sizeof in4);
    return slot;
  }
  // A result that is not IPv4 is read as IPv6. The whole structure is copied, so a scope id
  // survives, and only the port is replaced.
  sockaddr_in6 in6{};
  std::memcpy(&in6, result.ai_addr, sizeof in6);
  in6.sin6_port = htons(port);
  std::memcpy(&slot, &in6, sizeof in6);
  return net::ListenAddress(slot);
}

// The listeners an address list asks for, in slot order, each with the list's piece it came
// from; at most ten.
struct ListenerPlan {
  std::vector<sockaddr_storage> addresses;
  std::vector<std::string> pieces;
  // The piece that could not be resolved; the plan ends before it.
  std::optional<std::string> unresolved;
};

// With `bindAllIPv4`, a piece binds its first IPv4 result and every further IPv4 result becomes
// a piece of its own at the list's end.
ListenerPlan PlanListeners(std::vector<std::string> pieces, const std::vector<uint16_t>& ports,
                           bool bindAllIPv4) {
  // Slots run through all ports of one piece before the next: pieces A and B with ports 21 and 990
  // give A:21, A:990, B:21, B:990. The plan stops at kMaxListeners, even in the middle of a
  // piece's ports.
  ListenerPlan plan;
  for (size_t p = 0; p < pieces.size() && plan.addresses.size() < CUT_WSServer::kMaxListeners;
       ++p) {
    // A copy, because the push_back below can reallocate `pieces` and leave a reference dangling.
    const std::string piece = pieces[p];
    // "localhost" is the IPv4 loopback address only.
    const std::string host = piece == "localhost" ? "127.0.0.1" : piece;
    int error = 0;
    const AddrInfoPtr found = ResolvePassive(host, error);
    if (!found) {
      plan.unresolved = piece;
      break;
    }
    const addrinfo* chosen = found.get();
    if (bindAllIPv4) {
      const addrinfo* firstIPv4 = nullptr;
      for (const addrinfo* r = found.get(); r != nullptr; r = r->ai_next) {
        if (r->ai_family != AF_INET) continue;
        if (firstIPv4 == nullptr) {
          firstIPv4 = r;
        } else {
          // The appended text is numeric and resolves to that one address, so it adds no further
          // pieces and the loop ends.
          pieces.push_back(DottedText(*r));
        }
      }
      // A piece without an IPv4 result keeps its first result of whatever family.
      if (firstIPv4 != nullptr) chosen = firstIPv4;
    }
    for (const uint16_t port : ports) {
      if (plan.addresses.size() == CUT_WSServer::kMaxListeners) break;
      plan.addresses.push_back(SlotAddress(*chosen, port));
      plan.pieces.push_back(piece);
    }
  }
  return plan;
}

// Errors after which the listener can still be used. AcceptFailed ends the accept loop on other
// codes, except for the empty queue and the shortages it handles before asking here.
bool IsTransientAcceptError(int err) {
  switch (err) {
    case ENOBUFS:
    case ENOMEM:
    case ECONNABORTED:
    case EINTR:
    case EPROTO:
    case EPERM:
      return true;
    default:
      return false;
  }
}

// A line with one text and up to two numbers.
std::string Format(const char* format, const std::string& text, int first, int second = 0) {
  // The 128 extra bytes are for the fixed words and the numbers. snprintf returns the length it
  // wanted, so the min below keeps a cut line within the buffer. The format must take the text
  // first; an unused second number is ignored.
  std::vector<char> line(text.size() + 128);
  const int n = std::snprintf(line.data(), line.size(), format, text.c_str(), first, second);
  if (n < 0) return "";
  return std::string(line.data(), std::min(static_cast<size_t>(n), line.size() - 1));
}

}  // namespace

// One accepted client on its way to its connection thread, which owns it.
struct CUT_WSServer::HandOver {
  platform::UniqueFd socket;
  // Only the number is passed along; the listener slot keeps ownership and closes it.
  int listeningSocket = kInvalidSocket;
  sockaddr_storage peer{};
  // Decided on the accept thread, acted on in RunAdmitted, so the refusal text is sent from the
  // client's own thread.
  bool overLimit = false;
  int listenerIndex = 0;
};

CUT_WSServer::CUT_WSServer() {
  IgnoreSigpipe();
  // Non-blocking, so the draining read in LaunchAcceptThreads ends when the counter is empty. If
  // the event cannot be created, the launch is refused, as the accept threads could not be woken.
  stopEvent_.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
}

CUT_WSServer::~CUT_WSServer() {
  // Must come first: it waits until the threads that use this object have ended. CloseListeners
  // then covers listeners that were bound but never launched, which StopAcceptThreads does not
  // touch.
  Shutdown();
  CloseListeners();
}

// ---- Configuration -------------------------------------------------------------------------

std::optional<std::string> CUT_WSServer::NonEmpty(std::string_view text) {
  // Stores empty text as nullopt, so "empty" and "not set" are one state for the readers.
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

int CUT_WSServer::SetConnectionLimit(int limit) {
  // A value outside 1 to 32000 is refused with -1 and the earlier limit stays.
  if (limit < kMinConnectionLimit || limit > kMaxConnectionLimit) return -1;
  connectionLimit_ = limit;
  return limit;
}

void CUT_WSServer::SetBindAddress(std::string_view text) {
  // An earlier address is dropped in any case; the new one is stored only while keepBindAddress_
  // is set.
  bindAddress_.reset();
  if (keepBindAddress_) bindAddress_ = NonEmpty(text);
}

void CUT_WSServer::SetListingTemplates(std::string_view row, std::string_view header,
                                       std::string_view footer) {
  listingRow_ = NonEmpty(row);
  listingHeader_ = NonEmpty(header);
  listingFooter_ = NonEmpty(footer);
}

void CUT_WSServer::SetDomain(int number, std::string_view name) {
  domainNumber_ = number;
  domainName_ = name;
}

// ---- Listening -----------------------------------------------------------------------------

int CUT_WSServer::BindListeners(uint16_t port, int backlog, int /*reserved*/,
                                const char* addressList) {
  // Running accept threads poll the descriptors in the slots, so these must not be closed and
  // replaced before StopAcceptThreads.
  if (acceptStarted_) return ReturnErrorCode(CUT_ERR::kError);
  CloseListeners();
  std::string_view list(addressList ? addressList : "");
  if (list.size() > kMaxAddressList) list = list.substr(0, kMaxAddressList);
  const ListenerPlan plan = PlanListeners(net::SplitList(list, kMaxPiece),
                                          net::ListenPorts(portList_, port), bindAllIPv4_);
  // A configured backlog_ wins over the argument; the system maximum applies when both are 0.
  const int listenBacklog = backlog_ != 0 ? backlog_ : (backlog != 0 ? backlog : SOMAXCONN);
  for (size_t slot = 0; slot < plan.addresses.size(); ++slot) {
    // The first failure ends the call. Slots bound before it stay open until CloseListeners or the
    // next BindListeners.
    const int failed = BindOne(plan.pieces[slot], plan.addresses[slot], listenBacklog, slot);
    if (failed != 0) return ReturnErrorCode(failed);
  }
  // What was bound before the piece stays.
  if (plan.unresolved) {
    SetLastErrorText(*plan.unresolved);
    return CUT_ERR::kBadHostname;
  }
  port_ = port;
  return ReturnErrorCode(CUT_ERR::kSuccess);
}

int CUT_WSServer::BindOne(const std::string& piece, const sockaddr_storage& address, int backlog,
                          size_t slot) {
  const int port = net::SockaddrPort(address);
  // Non-blocking, so an accept does not hang when the client has gone between the poll and the
  // accept. On an early return the UniqueFd closes the socket.
  platform::UniqueFd fd(::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid()) {
    SetLastErrorText(Format("Socket for %s port (%d) failed... Error - ", piece, port) +
                     platform::SocketErrorLogText(errno));
    return CUT_ERR::kSocketCreateFailed;
  }
  const int on = 1;
  (void)::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (address.ss_family == AF_INET6) {
    // Also takes IPv4 clients.
    const int off = 0;
    (void)::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  }
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), net::SockaddrLength(address)) != 0) {
    SetLastErrorText(Format("Bind on %s port (%d) failed... Error - ", piece, port) +
                     platform::SocketErrorLogText(errno));
    return CUT_ERR::kSocketBindFailed;
  }
  if (::listen(fd.get(), backlog) != 0) return CUT_ERR::kListenFailed;
  sockaddr_storage bound = address;
  socklen_t length = sizeof bound;
  // With port 0 the system picks the port, and only getsockname tells which. On failure the
  // requested address is kept.
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&bound), &length) != 0) bound = address;
  WriteServerLog(Format("Accepting connections on %s (%d)...", piece, port));
  // The slot is filled last, so a valid socket in a slot is one that is already listening.
  Listener& listener = listeners_[slot];
  listener.socket = std::move(fd);
  listener.address = bound;
  return CUT_ERR::kSuccess;
}

int CUT_WSServer::ListenerCount() const {
  return static_cast<int>(std::count_if(listeners_.begin(), listeners_.end(),
                                        [](const Listener& l) { return l.socket.valid(); }));
}

const sockaddr_storage* CUT_WSServer::ListenerAddress(int index) const {
  if (index < 0 || index >= kMaxListeners) return nullptr;
  // The address stays while the server runs, so sessions may read it without a lock.
  const sockaddr_storage& address = listeners_[static_cast<size_t>(index)].address;
  // A family of 0 marks a slot that was never bound or was cleared by CloseListeners.
  return address.ss_family != 0 ? &address : nullptr;
}

void CUT_WSServer::CloseListeners() {
  for (Listener& listener : listeners_) {
    listener.socket.Reset();
    listener.address = sockaddr_storage{};
  }
}

int CUT_WSServer::LaunchAcceptThreads() {
  if (acceptStarted_ || !stopEvent_.valid()) return ReturnErrorCode(CUT_ERR::kError);
  // The event of an earlier stop would wake the new threads at once. It is drained and the flag
  // cleared before the first thread starts.
  uint64_t drained = 0;
  while (::read(stopEvent_.get(), &drained, sizeof drained) > 0) {
  }
  acceptStop_.store(0);
  bool failed = false;
  for (size_t i = 0; i < listeners_.size(); ++i) {
    // StopAcceptThreads closes the sockets, so after a stop BindListeners has to run again before
    // a launch finds a slot to serve.
    if (!listeners_[i].socket.valid()) continue;
    try {
      listeners_[i].acceptThread = std::thread(&CUT_WSServer::AcceptLoop, this, static_cast<int>(i));
      acceptStarted_ = true;
    } catch (const std::system_error&) {
      // The remaining listeners still get their threads. The result is kError, yet those that
      // started keep accepting and need StopAcceptThreads.
      failed = true;
    }
  }
  return ReturnErrorCode(failed ? CUT_ERR::kError : CUT_ERR::kSuccess);
}

int CUT_WSServer::StopAcceptThreads() {
  if (!acceptStarted_) return 0;
  // Set before the event is written, so a thread woken by the event finds the flag. The event is
  // not read by the accept threads and stays readable, which lets one write wake them all.
  acceptStop_.store(1);
  acceptStarted_ = false;
  const uint64_t one = 1;
  (void)!::write(stopEvent_.get(), &one, sizeof one);
  for (Listener& listener : listeners_) {
    // Joined before the socket is closed, or the thread could poll a descriptor number that has
    // been given to something else. The address is left in the slot for sessions that still read
    // it.
    if (listener.acceptThread.joinable()) listener.acceptThread.join();
    listener.socket.Reset();
  }
  return 0;
}

// Sleeps on the stop event, so a stop cuts the pause short. The answer comes from the flag, not
// from poll, so an interrupted poll merely shortens the pause.
bool CUT_WSServer::PauseOrStop(std::chrono::milliseconds pause) {
  pollfd entry{stopEvent_.get(), POLLIN, 0};
  (void)::poll(&entry, 1, static_cast<int>(pause.count()));
  return acceptStop_.load() != 0;
}

void CUT_WSServer::AcceptLoop(int index) {
  const platform::SignalStack signalStack;
  const int listening = listeners_[static_cast<size_t>(index)].socket.get();
  if (listening < 0) {
    (void)ReportStatus("ServerSocket invalid");
    return;
  }
  net::AcceptShortage shortage;
  while (acceptStop_.load() == 0) {
    pollfd waits[2] = {{listening, POLLIN, 0}, {stopEvent_.get(), POLLIN, 0}};
    if (::poll(waits, 2, -1) < 0 && errno != EINTR) {
      (void)ReportStatus("Error on accept() - " + platform::SocketErrorLogText(errno));
      if (PauseOrStop(kAcceptErrorPause)) break;
      continue;
    }
    if (acceptStop_.load() != 0) break;
    // Also covers an interrupted poll: revents is still 0 from the initialisation, and the loop
    // polls again.
    if ((waits[0].revents & POLLIN) == 0) continue;
    // Asked before the accept: on a shortage the client stays in the listen queue and the loop
    // pauses, rather than taking a connection it has no room for.
    if (const int reserve = net::AcceptShortage::ReserveShortage(); reserve != 0) {
      if (!AcceptFailed(reserve, shortage)) break;
      continue;
    }
    auto handOver = std::make_unique<HandOver>();
    socklen_t length = sizeof handOver->peer;
    // On Linux the new socket does not inherit O_NONBLOCK from the listener, so the session gets a
    // blocking one; SOCK_CLOEXEC has to be asked for again.
    handOver->socket.Reset(::accept4(listening, reinterpret_cast<sockaddr*>(&handOver->peer),
                                     &length, SOCK_CLOEXEC));
    if (!handOver->socket.valid()) {
      if (!AcceptFailed(errno, shortage)) break;
      continue;
    }
    if (const std::optional<std::string> ended = shortage.End()) (void)ReportStatus(*ended);
    // Spaces out the accepts. When a stop arrives during the pause, leaving the loop destroys the
    // hand-over and closes the new client.
    if (PauseOrStop(kAcceptPause)) break;
    // Comes before the screening, because an IPv6 listener reports IPv4 clients as mapped
    // addresses; the access list, the per-address count and the session then see one form.
    net::UnmapIPv4(handOver->peer);
    // A refused client gets no reply: the hand-over goes out of scope and closes its socket.
    if (!ScreenClient(handOver->peer)) continue;
    handOver->listeningSocket = listening;
    handOver->listenerIndex = index;
    // With a limit of 10, a client that finds 10 connections counted is over it. It still gets a
    // thread, which tells it so.
    handOver->overLimit = ConnectionCount() >= connectionLimit_;
    StartConnectionThread(std::move(handOver));
  }
}

// Returns true to keep accepting and false to end the loop. An empty queue is passed over
// silently, a shortage is reported when Count says so and followed by a pause, and other errors
// are reported each time, going on only when transient. A stop during either pause also ends the
// loop.
bool CUT_WSServer::AcceptFailed(int err, net::AcceptShortage& shortage) {
  if (err == EAGAIN || err == EWOULDBLOCK) return true;  // the client left before the accept
  if (net::AcceptShortage::IsShortage(err)) {
    if (shortage.Count(err))
      (void)ReportStatus("Error on accept() - " + platform::SocketErrorLogText(err));
    return !PauseOrStop(net::AcceptShortage::kPause);
  }
  (void)ReportStatus("Error on accept() - " + platform::SocketErrorLogText(err));
  return IsTransientAcceptError(err) && !PauseOrStop(kAcceptErrorPause);
}

// Checks run from the hook to the access list to the per-address count, and the first refusal
// decides. The last two log the address; a refusal by the hook is not logged here. A per-address
// limit of 0 or less switches that check off.
bool CUT_WSServer::ScreenClient(const sockaddr_storage& peer) {
  const auto* address = reinterpret_cast<const sockaddr*>(&peer);
  if (MayAcceptConnection(address) == 0) return false;
  if (accessList_.IsSockaddrAllowed(address) == 0) {
    LogBlockedAddress(address);
    return false;
  }
  if (perAddressLimit_ <= 0) return true;
  int count = 0;
  {
    // Held for the count only, so the logging below runs without the lock.
    std::scoped_lock guard(lock_);
    count = CountFromLocked(address);
  }
  if (count <= perAddressLimit_) return true;
  LogBlockedAddress(address);
  return false;
}

// ---- Connection threads --------------------------------------------------------------------

void CUT_WSServer::StartConnectionThread(std::unique_ptr<HandOver> handOver) {
  {
    std::scoped_lock guard(lock_);
    // Counted before the thread exists, so WaitForConnections cannot see zero while a start is
    // under way. A failed start takes the count back through ConnectionThreadEnded.
    ++liveThreads_;
  }
  if (!connectionThreads_.Start([this, handOver = std::move(handOver)]() mutable {
        ConnectionThread(std::move(handOver));
      })) {
    // The hand-over (and with it the client's socket) went with the failed start.
    ConnectionThreadEnded();
  }
}

void CUT_WSServer::ConnectionThread(std::unique_ptr<HandOver> handOver) {
  const platform::SignalStack signalStack;
  const platform::CrashGuard guard(CUT_WSThread::kSessionGuard);
  // An exception that left the thread function would end the process. Those of a running session
  // are caught in ServeClient; this block covers creating, attaching and releasing the connection
  // object.
  try {
    std::unique_ptr<CUT_WSThread> connection = CreateConnectionObject();
    if (connection) {
      ServeClient(*connection, *handOver);
      ReleaseConnectionObject(std::move(connection));
    }
  } catch (const std::exception& e) {
    OnConnectionThreadException(e.what());
  } catch (...) {
    OnConnectionThreadException("unknown exception");
  }
  // Closes the socket if no session took it over, for instance when no connection object was
  // created. ConnectionThreadEnded has to be last, because the server may be destroyed as soon as
  // the count reaches zero.
  handOver.reset();
  ConnectionThreadEnded();
}

void CUT_WSServer::OnConnectionThreadException(std::string_view what) {
  const std::string text(what);
  // The status line is written whether or not the report succeeds; the notice is shown only after
  // a report that returned 1.
  const bool reported = platform::WriteCrashReport(CUT_WSThread::kSessionGuard, text.c_str()) == 1;
  (void)ReportStatus(std::string(CUT_WSThread::kSessionGuard) + ": " + text);
  if (reported) ShowCrashNotice(CUT_WSThread::kCrashNoticeTitle);
}

void CUT_WSServer::ServeClient(CUT_WSThread& connection, HandOver& handOver) {
  CUT_WSThread::Attachment attachment;
  // Ownership leaves the hand-over here. From now on ShutdownAndClose at the end of this method
  // has to close the socket, and the reset in ConnectionThread no longer does.
  attachment.socket = handOver.socket.release();
  attachment.listeningSocket = handOver.listeningSocket;
  attachment.peer = handOver.peer;
  attachment.server = this;
  attachment.listenerIndex = handOver.listenerIndex;
  connection.Attach(attachment);
  // The kernel thread id is the key of the list. It is unique among running threads, and a
  // connection thread serves a single client.
  const pid_t threadId = ::gettid();
  AddConnection(&connection, threadId, attachment.socket);
  // Caught here so that the removal and the close below run after a failed session too; otherwise
  // the list would keep a pointer to a destroyed object.
  try {
    RunAdmitted(connection, handOver);
  } catch (const std::exception& e) {
    connection.OnSessionException(e.what());
  } catch (...) {
    connection.OnSessionException("unknown exception");
  }
  // Off the list first: from then on no other thread can reach the socket.
  RemoveConnection(threadId);
  (void)connection.ShutdownAndClose();
}

void CUT_WSServer::RunAdmitted(CUT_WSThread& connection, const HandOver& handOver) {
  (void)connection.SetReceiveTimeout(kSessionSocketTimeoutMs);
  (void)connection.SetSendTimeout(kSessionSocketTimeoutMs);
  connection.CopyTlsSettings(*this);
  // Checked after the session was listed: one that missed both passes of AskShutdownAllConnections
  // sees the flag here.
  if (IsStopping()) return;
  const auto* peer = reinterpret_cast<const sockaddr*>(&handOver.peer);
  const bool refuseLimit = handOver.overLimit;
  // The lookup is skipped when the limit already refuses the client. It runs on the client's
  // thread, so a slow answer does not hold up accepting.
  const bool refuseLookup = !refuseLimit && reverseLookupRequired_ && !HasReverseDnsRecord(peer);
  if (!refuseLimit && !refuseLookup) {
    // When the TLS start fails the session does not run, and ServeClient goes on to close the
    // socket.
    if (connection.StartConnectionTls() == 0) connection.RunWithCrashGuard();
    return;
  }
  const bool tls = connection.IsTlsEnabled();
  // No handshake has taken place yet, so the refusal must go out as plain text. The setting is put
  // back after the pause, before ServeClient closes the connection.
  connection.EnableTls(false);
  if (refuseLimit) {
    connection.RefuseTooManyConnections();
  } else {
    connection.RefuseReverseLookup();
  }
  std::this_thread::sleep_for(kRefusalPause);
  connection.EnableTls(tls);
}

void CUT_WSServer::ConnectionThreadEnded() {
  std::scoped_lock guard(lock_);
  --liveThreads_;
  threadsEnded_.notify_all();  // under the lock: the waiter may destroy the server right after
}

void CUT_WSServer::ReleaseConnectionObject(std::unique_ptr<CUT_WSThread> connection) {
  connection.reset();
}

// ---- Stopping ------------------------------------------------------------------------------

void CUT_WSServer::AbortAllConnections() {
  // Keeps the listed pointers valid during the loop, since a session has to take the same lock in
  // RemoveConnection before its object is released.
  std::scoped_lock guard(lock_);
  for (const ListedConnection& listed : connections_) {
    if (listed.connection) (void)listed.connection->Abort();
  }
}

void CUT_WSServer::AskShutdownAllConnections() {
  const auto askAll = [this] {
    std::scoped_lock guard(lock_);
    for (const ListedConnection& listed : connections_) {
      if (listed.connection) listed.connection->AskShutdown();
    }
  };
  // Asked once before and once after the flag is set. The second pass reaches sessions listed in
  // between, and later ones stop at the flag in RunAdmitted, so a session can be asked twice.
  askAll();
  SetStopping(true);
  askAll();
}

bool CUT_WSServer::AbortConnection(pid_t threadId) {
  std::scoped_lock guard(lock_);
  for (const ListedConnection& listed : connections_) {
    if (listed.threadId != threadId || listed.connection == nullptr) continue;
    (void)listed.connection->Abort();
    return true;
  }
  return false;
}

bool CUT_WSServer::WaitForConnections(std::chrono::milliseconds limit) {
  std::unique_lock guard(lock_);
  // Waits for the thread count, not the list, because a thread leaves the list before it has
  // closed its socket and released its object. False means the limit passed first.
  return threadsEnded_.wait_for(guard, limit, [this] { return liveThreads_ == 0; });
}

// Returns only when the last connection thread has ended; `limit` merely sets when the waiting is
// reported, once. With a limit of 10 s and a step of 1 s, the message comes after about 10 s and
// the loop goes on. The abort is repeated at each step to reach sessions listed since the last
// one.
void CUT_WSServer::Shutdown(std::chrono::milliseconds limit, std::chrono::milliseconds step) {
  SetStopping(true);
  (void)StopAcceptThreads();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool reported = false;
  for (;;) {
    AbortAllConnections();
    if (WaitForConnections(step)) return;
    if (reported || std::chrono::steady_clock::now() < deadline) continue;
    reported = true;
    (void)ReportStatus("Waiting for the connections to end");
  }
}

// ---- Connection list -----------------------------------------------------------------------

int CUT_WSServer::AddConnection(CUT_WSThread* connection, pid_t threadId, int socket) {
  std::scoped_lock guard(lock_);
  connections_.push_front(ListedConnection{connection, threadId, socket});
  // Stored under the lock, so the count follows the list changes in their order.
  connectionCount_.store(static_cast<int>(connections_.size()));
  return 1;
}

int CUT_WSServer::RemoveConnection(pid_t threadId) {
  std::scoped_lock guard(lock_);
  const auto found = std::find_if(connections_.begin(), connections_.end(),
                                  [threadId](const ListedConnection& c) { return c.threadId == threadId; });
  if (found != connections_.end()) connections_.erase(found);
  connectionCount_.store(static_cast<int>(connections_.size()));
  return 1;
}

CUT_WSThread* CUT_WSServer::FindConnection(pid_t threadId) {
  std::scoped_lock guard(lock_);
  for (const ListedConnection& listed : connections_) {
    if (listed.threadId == threadId) return listed.connection;
  }
  return nullptr;
}

int CUT_WSServer::CountConnectionsFrom(const sockaddr* address) {
  std::scoped_lock guard(lock_);
  return CountFromLocked(address);
}

// The caller must hold lock_. An address that yields no key counts as 0. Both the address family
// and the key have to match.
int CUT_WSServer::CountFromLocked(const sockaddr* address) const {
  net::AddressKey wanted{};
  int wantedIPv6 = 0;
  if (!net::KeyOfSockaddr(address, wanted, wantedIPv6)) return 0;
  int count = 0;
  for (const ListedConnection& listed : connections_) {
    if (listed.connection == nullptr) continue;
    net::AddressKey key{};
    int ipv6 = 0;
    const auto* peer = reinterpret_cast<const sockaddr*>(&listed.connection->PeerAddress());
    if (net::KeyOfSockaddr(peer, key, ipv6) && ipv6 == wantedIPv6 && key == wanted) ++count;
  }
  return count;
}

// Calls `visit` with lock_ held, which keeps the visited session alive, as its removal needs the
// same lock. A slow visitor therefore delays connections that start or end.
void CUT_WSServer::ForEachConnection(const std::function<void(CUT_WSThread&, pid_t)>& visit) {
  std::scoped_lock guard(lock_);
  for (const ListedConnection& listed : connections_) {
    if (listed.connection) visit(*listed.connection, listed.threadId);
  }
}

// ---- Texts and hooks -----------------------------------------------------------------------

std::optional<std::string> CUT_WSServer::WelcomeText() { return DomainText("DA", welcomeText_); }

std::optional<std::string> CUT_WSServer::GoodbyeText() { return DomainText("DB", goodbyeText_); }

// The loaded value is either the text itself or the name of a file that holds it: if it opens as a
// file, the decoded content is used, else the value as it stands. Loading runs without the lock,
// so two threads may both load; the first to store wins and both return its text. A value that
// cannot be loaded is not cached, so the next call tries again.
std::optional<std::string> CUT_WSServer::DomainText(const char* valueName,
                                                    std::optional<std::string>& cache) {
  {
    std::scoped_lock guard(lock_);
    if (cache) return cache;
  }
  std::string value;
  if (!LoadDomainValue(valueName, value)) return std::nullopt;
  std::string text = value;
  CUT_FileDataSource file(value);
  if (!value.empty() && file.Open(CUT_DataSource::kOpenRead) == 0) {
    std::string bytes;
    std::vector<char> block(kFileTextBlock);
    int got = 0;
    while ((got = file.Read(block.data(), block.size())) > 0) bytes.append(block.data(), got);
    file.Close();
    text = DecodeFileText(std::move(bytes));
  }
  std::scoped_lock guard(lock_);
  if (!cache) cache = std::move(text);
  return cache;
}

void CUT_WSServer::SetLastErrorText(std::string_view text) {
  std::scoped_lock guard(lock_);
  lastErrorText_ = NonEmpty(text);
}

std::optional<std::string> CUT_WSServer::LastErrorText() {
  std::scoped_lock guard(lock_);
  return lastErrorText_;
}

void CUT_WSServer::LogBlockedAddress(const sockaddr* address) {
  (void)ReportStatus("IP " + net::FormatSockaddr(address) + " blocked");
}

int CUT_WSServer::MayAcceptConnection(const sockaddr* /*address*/) { return 1; }

int CUT_WSServer::ReportStatus(std::string_view text) {
  // Status lines go to the activity log at level 2; the version of WriteActivityLog below discards
  // them.
  WriteActivityLog(2, text);
  return 0;
}

void CUT_WSServer::WriteServerLog(std::string_view /*text*/) {}

void CUT_WSServer::WriteActivityLog(int /*level*/, std::string_view /*text*/) {}

// With this version no value is found, so WelcomeText and GoodbyeText give nullopt unless their
// cache is already filled.
bool CUT_WSServer::LoadDomainValue(std::string_view /*name*/, std::string& /*value*/) {
  return false;
}

std::string CUT_WSServer::DecodeFileText(std::string bytes) { return bytes; }

// With this version every address passes, so reverseLookupRequired_ refuses nobody.
bool CUT_WSServer::HasReverseDnsRecord(const sockaddr* /*address*/) { return true; }
