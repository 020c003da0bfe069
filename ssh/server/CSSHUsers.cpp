#include "ssh/server/CSSHUsers.h"

#include <algorithm>

#include "net/SocketAddress.h"
#include "ssh/server/CSSHUser.h"

namespace ssh {

void CSSHUsers::Add(CSSHUser& session) {
  std::scoped_lock outer(m_outerLock);
  std::scoped_lock list(m_listLock);
  m_sessions.push_back(&session);
}

bool CSSHUsers::Remove(CSSHUser& session) {
  std::scoped_lock outer(m_outerLock);
  std::scoped_lock list(m_listLock);
  const auto found = std::find(m_sessions.begin(), m_sessions.end(), &session);
  if (found == m_sessions.end()) return false;
  m_sessions.erase(found);
  return true;
}

CSSHUser* CSSHUsers::FindById(uint32_t id) {
  std::scoped_lock list(m_listLock);
  for (CSSHUser* session : m_sessions) {
    if (session->Id() == id) return session;
  }
  return nullptr;
}

CSSHUser* CSSHUsers::GetItem(size_t index) {
  std::scoped_lock list(m_listLock);
  return index < m_sessions.size() ? m_sessions[index] : nullptr;
}

size_t CSSHUsers::GetCount() {
  std::scoped_lock list(m_listLock);
  return m_sessions.size();
}

bool CSSHUsers::Contains(const CSSHUser& session) {
  std::scoped_lock list(m_listLock);
  return std::find(m_sessions.begin(), m_sessions.end(), &session) != m_sessions.end();
}

int CSSHUsers::CountByAddress(const sockaddr* address) {
  net::AddressKey key{};
  int ipv6 = 0;
  if (!net::KeyOfSockaddr(address, key, ipv6)) return 0;
  std::scoped_lock list(m_listLock);
  int count = 0;
  for (CSSHUser* session : m_sessions) {
    net::AddressKey other{};
    int otherIpv6 = 0;
    const auto* peer = reinterpret_cast<const sockaddr*>(&session->PeerAddress());
    if (net::KeyOfSockaddr(peer, other, otherIpv6) && otherIpv6 == ipv6 && other == key) ++count;
  }
  return count;
}

int CSSHUsers::CountByUser(uint32_t key) {
  std::scoped_lock list(m_listLock);
  return static_cast<int>(std::count_if(m_sessions.begin(), m_sessions.end(),
                                        [key](CSSHUser* s) { return s->UserKey() == key; }));
}

int CSSHUsers::CountNotLoggedIn() {
  std::scoped_lock list(m_listLock);
  return static_cast<int>(std::count_if(m_sessions.begin(), m_sessions.end(),
                                        [](CSSHUser* s) { return !s->IsAuthenticated(); }));
}

void CSSHUsers::CloseAll() {
  std::scoped_lock list(m_listLock);
  for (CSSHUser* session : m_sessions) session->Kick();
}

}  // namespace ssh
