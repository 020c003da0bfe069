// The connection thread of an SSH session: admission checks, the read loop with its time
// limits, and the end of the session.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <exception>
#include <span>
#include <vector>

#include "common/CActivityLog.h"
#include "common/ReverseDns.h"
#include "common/SystemInfo.h"
#include "platform/CrashReport.h"
#include "platform/SignalStack.h"
#include "ssh/server/CSSHDCom.h"

namespace ssh {
namespace {

using Clock = std::chrono::steady_clock;

// Limits are checked at least this often.
constexpr int kLimitCheckMs = 2000;
// The current action falls back to none after this long without activity.
constexpr auto kActionShown = std::chrono::seconds(5);
// An ending session's last output and the client's close are awaited this long.
constexpr auto kLinger = std::chrono::seconds(1);

void SetSocketOptions(int fd, const CSSHDCom::Settings& settings) {
  if (settings.sendBuffer != 0)
    (void)::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &settings.sendBuffer, sizeof(int));
  if (settings.receiveBuffer != 0) {
    (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &settings.receiveBuffer, sizeof(int));
  }
  const int on = 1;
  if (settings.noDelay) (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// Sends what is left, closes the sending side and waits for the client to close.
void Linger(CSSHUser& session) {
  CyubWinSocket& socket = session.Socket();
  if (!socket.HasSocket()) return;
  const int fd = socket.GetSocket();
  const auto end = Clock::now() + kLinger;
  while (session.WantsToSend() && Clock::now() < end) {
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, 50) > 0) session.OnSend(0, session.Socket());
  }
  (void)::shutdown(fd, SHUT_WR);
  char sink[4096];
  while (Clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    if (::recv(fd, sink, sizeof sink, MSG_DONTWAIT) <= 0) break;
  }
}

// Whole minutes of `minute` in `d`.
int WholeMinutes(Clock::duration d, std::chrono::seconds minute) {
  return static_cast<int>(d / std::max(minute, std::chrono::seconds(1)));
}

}  // namespace

bool CSSHDCom::HasReverseDnsRecord(const sockaddr* peer) {
  return ::HasReverseDnsRecord(peer);
}

void CSSHDCom::CSSHLoop(std::unique_ptr<CSSHUser> session) {
  const platform::SignalStack signalStack;
  constexpr const char* kGuard = "Exception - CSSHLoop";
  const platform::CrashGuard guard(kGuard);
  try {
    RunSession(*session);
    EndSession(*session);
  } catch (const std::exception& e) {
    const bool reported = platform::WriteCrashReport(kGuard, e.what()) == 1;
    (void)users_.Remove(*session);
    WriteServerLog(std::string("Critical Error - CSSHLoop: ") + e.what());
    if (reported) ShowCrashNotice("Critical Error - CSSHLoop");
  }
  session.reset();
  std::scoped_lock lock(threadsLock_);
  --activeThreads_;
  threadsChanged_.notify_all();  // under the lock: the waiter may destroy the server right after
}

std::optional<SessionLimit> CSSHDCom::AdmissionCheck(CSSHUser& session) {
  const auto* peer = reinterpret_cast<const sockaddr*>(&session.PeerAddress());
  if (settings_.reverseLookupRequired && !HasReverseDnsRecord(peer))
    return SessionLimit::kReverseLookup;
  if (settings_.maxSessions > 0 && static_cast<int>(users_.GetCount()) <= settings_.maxSessions &&
      ActiveThreads() > settings_.maxSessions + 10) {
    return SessionLimit::kTooManyConnections;
  }
  if (settings_.maxPerAddress > 0 && users_.CountByAddress(peer) > settings_.maxPerAddress) {
    return SessionLimit::kTooManyForAddress;
  }
  if (settings_.maxSessions <= 0) return std::nullopt;
  // Connections that have not logged in leave the logged-in share of the slots free. When they
  // fill their share, a newcomer from an address that holds its part of it is refused, and any
  // other takes a slot from the address that holds the most.
  const CSSHUsers::OpenCounts counts = users_.CountOpen(peer);
  const bool shareFull = counts.notLoggedIn > PreLoginSessionCap(settings_.maxSessions);
  if (counts.open - (shareFull ? 1 : 0) > settings_.maxSessions) return SessionLimit::kTooManyUsers;
  if (!shareFull) return std::nullopt;
  if (counts.notLoggedInFromAddress > PreLoginAddressCap(settings_.maxSessions))
    return SessionLimit::kTooManyUsers;
  const std::optional<std::string> takenFrom =
      users_.TakeBackLoginSlot(session, Clock::now() - settings_.loginSlotTakeBackAfter);
  if (!takenFrom) return SessionLimit::kTooManyUsers;
  session.SessionLog(kLogLogins, "Login slot taken back from " + *takenFrom);
  return std::nullopt;
}

void CSSHDCom::RefuseSession(CSSHUser& session, SessionLimit reason, bool lowResources) {
  if (lowResources) {
    session.DisconnectLowResources();
  } else {
    session.DisconnectForLimit(reason, ActiveThreads());
  }
  if (settings_.autoBansOff) return;
  // Banned either way: at the address's level once the count starts a ban, else at level 0.
  const auto* peer = reinterpret_cast<const sockaddr*>(&session.PeerAddress());
  if (!CountFailureAndBan(peer, 3)) BanAddress(peer);
}

void CSSHDCom::RunSession(CSSHUser& session) {
  session.Start();
  const int fd = session.Socket().GetSocket();
  SetSocketOptions(fd, settings_);
  const std::optional<SessionLimit> limit = AdmissionCheck(session);
  const bool lowResources = IsMemoryLow();
  if (limit || lowResources) {
    RefuseSession(session, limit.value_or(SessionLimit::kTooManyUsers), lowResources);
    return;
  }
  const auto connected = Clock::now();
  const auto idleTimeout = std::chrono::seconds(settings_.idleTimeout);
  // Unless the idle timeout is 0, a client that sends nothing is dropped as idle early.
  auto lastActivity = connected - idleTimeout + settings_.silentClientLimit;
  session.NoteTransfer(connected);
  uint32_t sequence = session.SendSequence();
  std::vector<pollfd> waits;
  while (IsRunning() && !session.Kicked() && session.Socket().HasSocket()) {
    // The session's socket, its wake event, then the event queue of its forwarding sockets.
    waits.assign({{fd, static_cast<short>(POLLIN | (session.WantsToSend() ? POLLOUT : 0)), 0},
                  {session.WakeFd(), POLLIN, 0}});
    session.Channels().Events().PreparePoll(waits);
    const int ready = ::poll(waits.data(), waits.size(), kLimitCheckMs);
    const auto now = Clock::now();
    if (ready > 0 && session.Channels().Events().Dispatch(std::span(waits).subspan(2)) > 0)
      session.Channels().ProcessInput();
    if (ready > 0 && (waits[0].revents & POLLOUT) != 0) session.OnSend(0, session.Socket());
    if (ready > 0 && (waits[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      session.OnReceive(0, session.Socket());
      lastActivity = now;
      session.NoteActivity(now);
    } else if (session.SendSequence() != sequence) {
      lastActivity = now;
      session.NoteActivity(now);
    }
    sequence = session.SendSequence();
    if ((waits[1].revents & POLLIN) != 0) session.ClearWake();
    if (session.CloseRequested() || !session.Socket().HasSocket()) return;
    session.CheckIdentificationTime(now);
    session.CheckLoginTime(now);

    const int ownIdle = session.UserIdleTimeout();
    const auto idleLimit = ownIdle != 0 ? std::chrono::seconds(ownIdle) : idleTimeout;
    if (idleLimit.count() > 0 && now > lastActivity + idleLimit) {
      session.DisconnectIdle();
      return;
    }
    if (now > lastActivity + kActionShown) session.SetCurrentAction(SessionAction::kNone);
    const int ownLimit = session.UserSessionLimit();
    const int sessionLimit = ownLimit != 0 ? ownLimit : settings_.sessionLimit;
    if (sessionLimit > 0 && WholeMinutes(now - connected, settings_.minute) >= sessionLimit) {
      session.DisconnectSessionTimeout();
      return;
    }
    if (session.State() == kStateSending || session.State() == kStateReceiving)
      session.NoteTransfer(lastActivity);
    if (settings_.noTransferLimit > 0 &&
        WholeMinutes(now - session.TransferReference(), settings_.minute) >=
            settings_.noTransferLimit) {
      session.DisconnectSessionTimeout();
      return;
    }
  }
}

void CSSHDCom::EndSession(CSSHUser& session) {
  const bool listed = users_.Remove(session);
  CyubWinSocket& socket = session.Socket();
  if (socket.HasSocket()) {
    if (!session.DisconnectSent() && socket.IsConnectionAlive() != 0) session.Disconnect();
    Linger(session);
    socket.CloseSocket();
  }
  if (!listed) return;
  OnDisconnected(session);
  PauseUnlessStopped(session.LoginName().empty() ? settings_.endPauseBeforeLogin : EndPause());
}

void CSSHDCom::PauseUnlessStopped(std::chrono::milliseconds pause) {
  std::unique_lock lock(threadsLock_);
  (void)threadsChanged_.wait_for(lock, pause, [this] { return !IsRunning(); });
}

}  // namespace ssh
