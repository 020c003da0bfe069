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
    (void)m_users.Remove(*session);
    WriteServerLog(std::string("Critical Error - CSSHLoop: ") + e.what());
    if (reported) ShowCrashNotice("Critical Error - CSSHLoop");
  }
  session.reset();
  std::scoped_lock lock(m_threadsLock);
  --m_activeThreads;
  m_threadsChanged.notify_all();  // under the lock: the waiter may destroy the server right after
}

std::optional<SessionLimit> CSSHDCom::AdmissionCheck(CSSHUser& session) {
  const auto* peer = reinterpret_cast<const sockaddr*>(&session.PeerAddress());
  if (m_settings.reverseLookupRequired && !HasReverseDnsRecord(peer))
    return SessionLimit::kReverseLookup;
  if (m_settings.maxSessions > 0 &&
      static_cast<int>(m_users.GetCount()) <= m_settings.maxSessions &&
      ActiveThreads() > m_settings.maxSessions + 10) {
    return SessionLimit::kTooManyConnections;
  }
  if (m_settings.maxPerAddress > 0 && m_users.CountByAddress(peer) > m_settings.maxPerAddress) {
    return SessionLimit::kTooManyForAddress;
  }
  if (m_settings.maxSessions > 0 && static_cast<int>(m_users.GetCount()) > m_settings.maxSessions) {
    return SessionLimit::kTooManyUsers;
  }
  // Connections that have not logged in leave the logged-in share of the slots free.
  if (m_settings.maxSessions > 0 &&
      m_users.CountNotLoggedIn() > PreLoginSessionCap(m_settings.maxSessions)) {
    return SessionLimit::kTooManyUsers;
  }
  return std::nullopt;
}

void CSSHDCom::RefuseSession(CSSHUser& session, SessionLimit reason, bool lowResources) {
  if (lowResources) {
    session.DisconnectLowResources();
  } else {
    session.DisconnectForLimit(reason, ActiveThreads());
  }
  if (m_settings.autoBansOff) return;
  const auto* peer = reinterpret_cast<const sockaddr*>(&session.PeerAddress());
  int level = 0;
  (void)CountAddressFailure(peer, 3, level);
  m_access.AddTemporaryBanSockaddr(peer, m_settings.banSeconds, level);
}

void CSSHDCom::RunSession(CSSHUser& session) {
  session.Start();
  const int fd = session.Socket().GetSocket();
  SetSocketOptions(fd, m_settings);
  const std::optional<SessionLimit> limit = AdmissionCheck(session);
  const bool lowResources = IsMemoryLow();
  if (limit || lowResources) {
    RefuseSession(session, limit.value_or(SessionLimit::kTooManyUsers), lowResources);
    return;
  }
  const auto connected = Clock::now();
  const auto idleTimeout = std::chrono::seconds(m_settings.idleTimeout);
  // Unless the idle timeout is 0, a client that sends nothing is dropped as idle early.
  auto lastActivity = connected - idleTimeout + m_settings.silentClientLimit;
  session.NoteTransfer(connected);
  uint32_t sequence = session.SendSequence();
  std::vector<pollfd> waits;
  while (IsRunning() && !session.Kicked() && session.Socket().HasSocket()) {
    // The session's socket, its wake event, then the event queue of its forwarding sockets.
    waits.assign({{fd, static_cast<short>(POLLIN | (session.WantsToSend() ? POLLOUT : 0)), 0},
                  {session.WakeFd(), POLLIN, 0}});
    session.Events().PreparePoll(waits);
    const int ready = ::poll(waits.data(), waits.size(), kLimitCheckMs);
    const auto now = Clock::now();
    if (ready > 0 && session.Events().Dispatch(std::span(waits).subspan(2)) > 0)
      session.ProcessChannelInput();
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
    const int sessionLimit = ownLimit != 0 ? ownLimit : m_settings.sessionLimit;
    if (sessionLimit > 0 && WholeMinutes(now - connected, m_settings.minute) >= sessionLimit) {
      session.DisconnectSessionTimeout();
      return;
    }
    if (session.State() == kStateSending || session.State() == kStateReceiving)
      session.NoteTransfer(lastActivity);
    if (m_settings.noTransferLimit > 0 &&
        WholeMinutes(now - session.TransferReference(), m_settings.minute) >=
            m_settings.noTransferLimit) {
      session.DisconnectSessionTimeout();
      return;
    }
  }
}

void CSSHDCom::EndSession(CSSHUser& session) {
  const bool listed = m_users.Remove(session);
  CyubWinSocket& socket = session.Socket();
  if (socket.HasSocket()) {
    if (!session.DisconnectSent() && socket.IsConnectionAlive() != 0) session.Disconnect();
    Linger(session);
    socket.CloseSocket();
  }
  if (!listed) return;
  OnDisconnected(session);
  PauseUnlessStopped(session.LoginName().empty() ? m_settings.endPauseBeforeLogin : EndPause());
}

void CSSHDCom::PauseUnlessStopped(std::chrono::milliseconds pause) {
  std::unique_lock lock(m_threadsLock);
  (void)m_threadsChanged.wait_for(lock, pause, [this] { return !IsRunning(); });
}

}  // namespace ssh
